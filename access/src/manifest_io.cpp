/*
 * Turns manifest and capability JSON into the structures the resolver takes, checking shape and
 * types on the way. The folder loaders list the files in sorted order, read each one, hand the
 * document to its parser and collect the results. The parsers build on small readers that tell an
 * absent member from one of the wrong type. The first fault ends the whole load, and its message
 * gains context on the way out: the parsers name the manifest or capability and the loaders put
 * the file path in front. Whether permission references lead anywhere is not decided here.
 */
#include "access/manifest_io.hpp"

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <system_error>

namespace zk::access {
namespace {

using nlohmann::json;

// Refuses members other than the known ones, so a misspelt member is an error rather than
// a silently missing permission.
Result<void> only_members(const json& object, std::initializer_list<std::string_view> known,
                          const std::string& where) {
  // The object check comes first because items() also walks arrays, giving indexes as names, and a
  // list would then be reported as having an unknown member '0'.
  if (!object.is_object()) return fail(where + " must be a JSON object");
  for (const auto& [name, value] : object.items()) {
    if (std::ranges::find(known, name) == known.end()) {
      return fail(where + " has an unknown member '" + name + "'");
    }
  }
  return {};
}

// The result has two layers: the outer one fails when the member has the wrong type, the inner one
// is empty when the member is absent. Callers test the outer layer first and then choose a default
// or report the absence. A JSON null counts as a wrong type, not as absent.
Result<std::optional<std::string>> optional_string(const json& object, const char* name,
                                                   const std::string& where) {
  if (!object.contains(name)) return std::optional<std::string>{};
  const json& value = object.at(name);
  if (!value.is_string()) return fail(where + ": '" + name + "' must be a string");
  return std::optional<std::string>(value.get<std::string>());
}

// An absent member gives an empty optional, while [] gives a present but empty list. One item that
// is not a string fails the whole list, so no entry is dropped silently.
Result<std::optional<std::vector<std::string>>> optional_strings(const json& object,
                                                                 const char* name,
                                                                 const std::string& where) {
  if (!object.contains(name)) return std::optional<std::vector<std::string>>{};
  const json& value = object.at(name);
  if (!value.is_array()) return fail(where + ": '" + name + "' must be a list of strings");
  std::vector<std::string> out;
  for (const json& item : value) {
    if (!item.is_string()) return fail(where + ": '" + name + "' must be a list of strings");
    out.push_back(item.get<std::string>());
  }
  return std::optional(std::move(out));
}

// Items may be of any JSON type, since scope entries are read only by the service they belong to.
Result<std::optional<std::vector<json>>> optional_values(const json& object, const char* name,
                                                         const std::string& where) {
  if (!object.contains(name)) return std::optional<std::vector<json>>{};
  const json& value = object.at(name);
  if (!value.is_array()) return fail(where + ": '" + name + "' must be a list");
  return std::optional(std::vector<json>(value.begin(), value.end()));
}

// The caller supplies the identifier, because the default set has a fixed one and a listed group
// brings its own. An 'identifier' member inside the object is accepted but not read here, so it
// cannot rename the default set. Without 'permissions' the group is simply empty.
Result<PermissionGroup> parse_group(const json& object, std::string identifier,
                                    const std::string& where) {
  if (auto ok = only_members(object, {"identifier", "description", "permissions"}, where); !ok) {
    return std::unexpected(ok.error());
  }
  auto description = optional_string(object, "description", where);
  if (!description) return std::unexpected(description.error());
  auto members = optional_strings(object, "permissions", where);
  if (!members) return std::unexpected(members.error());
  return PermissionGroup{std::move(identifier), description->value_or(""),
                         members->value_or(std::vector<std::string>{})};
}

Result<PermissionEntry> parse_permission(const json& object, const std::string& where) {
  if (auto ok = only_members(
          object, {"identifier", "description", "commands", "scope", "platforms", "version"},
          where);
      !ok) {
    return std::unexpected(ok.error());
  }
  PermissionEntry entry;
  auto identifier = optional_string(object, "identifier", where);
  if (!identifier) return std::unexpected(identifier.error());
  if (!*identifier) return fail(where + " has no 'identifier'");
  entry.identifier = std::move(**identifier);
  // From here on messages carry the identifier, for example "manifest 'core:window' permission
  // 'allow-close'", so a fault can be found in a long list.
  const std::string here = where + " '" + entry.identifier + "'";

  auto description = optional_string(object, "description", here);
  if (!description) return std::unexpected(description.error());
  entry.description = std::move(*description);

  // Both lists are optional, and a permission may have no commands at all, for instance when it
  // carries only a scope.
  if (object.contains("commands")) {
    const json& commands = object.at("commands");
    if (auto ok = only_members(commands, {"allow", "deny"}, here + " commands"); !ok) {
      return std::unexpected(ok.error());
    }
    auto allow = optional_strings(commands, "allow", here);
    if (!allow) return std::unexpected(allow.error());
    auto deny = optional_strings(commands, "deny", here);
    if (!deny) return std::unexpected(deny.error());
    entry.allowed_commands = allow->value_or(std::vector<std::string>{});
    entry.denied_commands = deny->value_or(std::vector<std::string>{});
  }
  if (object.contains("scope")) {
    const json& scope = object.at("scope");
    if (auto ok = only_members(scope, {"allow", "deny"}, here + " scope"); !ok) {
      return std::unexpected(ok.error());
    }
    auto allow = optional_values(scope, "allow", here);
    if (!allow) return std::unexpected(allow.error());
    auto deny = optional_values(scope, "deny", here);
    if (!deny) return std::unexpected(deny.error());
    // The inner optional is kept rather than flattened, so an entry still shows whether a scope
    // list was absent or given as empty.
    entry.scope_allow = std::move(*allow);
    entry.scope_deny = std::move(*deny);
  }
  auto platforms = optional_strings(object, "platforms", here);
  if (!platforms) return std::unexpected(platforms.error());
  entry.platforms = std::move(*platforms);
  if (object.contains("version")) {
    const json& version = object.at("version");
    // The type test must come first, since get() throws on a string. The parser stores only
    // non-negative integers as unsigned, so -1, 1.5 and 1.0 fail that test; 0 and 4294967296 fail
    // the range tests, and 4294967295 is the largest version accepted. This keeps the narrowing to
    // 32 bits below exact.
    if (!version.is_number_unsigned() || version.get<std::uint64_t>() == 0 ||
        version.get<std::uint64_t>() > UINT32_MAX) {
      return fail(here + ": 'version' must be a positive integer");
    }
    entry.version = version.get<std::uint32_t>();
  }
  return entry;
}

Result<json> read_json(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot read " + file.string());
  // With exceptions off, malformed text yields a discarded value instead of a throw, and that is
  // turned into an ordinary error naming the file.
  json document = json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return fail(file.string() + ": not valid JSON");
  return document;
}

}  // namespace

Result<std::pair<std::string, ServiceManifest>> parse_manifest(const json& document) {
  if (auto ok = only_members(
          document,
          {"manifest", "commands", "permissions", "default", "groups", "global_scope_schema"},
          "manifest");
      !ok) {
    return std::unexpected(ok.error());
  }
  auto key = optional_string(document, "manifest", "manifest");
  if (!key) return std::unexpected(key.error());
  // The key is needed before anything else is read, because every later message quotes it.
  if (!*key) return fail("manifest has no 'manifest' key");
  const std::string where = "manifest '" + **key + "'";
  if (auto ok = check_manifest_key(**key); !ok) return std::unexpected(ok.error());

  ServiceManifest manifest;
  // Generated and hand-written permissions both enter through here and share one set of names.
  // Listing the command "close" and also writing a permission "allow-close" is therefore an error,
  // not an override. The identifier is copied first because the entry is moved into the map and
  // the message still needs the name.
  const auto add = [&](PermissionEntry entry) -> Result<void> {
    const std::string id = entry.identifier;
    if (!manifest.permissions.emplace(id, std::move(entry)).second) {
      return fail(where + " declares permission '" + id + "' twice");
    }
    return {};
  };

  // Each command gives its pair of per-command permissions.
  auto commands = optional_strings(document, "commands", where);
  if (!commands) return std::unexpected(commands.error());
  for (const std::string& command : commands->value_or(std::vector<std::string>{})) {
    if (auto ok = check_command_name(command); !ok) {
      return fail(ok.error().message + " in " + where);
    }
    // Only the identifier uses the changed spelling; the command lists keep the original. For
    // "set_title" the pair is "allow-set-title" and "deny-set-title", both naming the command
    // "set_title".
    const std::string suffix = permission_suffix(command);
    PermissionEntry allow;
    allow.identifier = "allow-" + suffix;
    allow.allowed_commands = {command};
    if (auto ok = add(std::move(allow)); !ok) return std::unexpected(ok.error());
    PermissionEntry deny;
    deny.identifier = "deny-" + suffix;
    deny.denied_commands = {command};
    if (auto ok = add(std::move(deny)); !ok) return std::unexpected(ok.error());
  }

  // These come after the generated pairs, so when a name clashes it is the hand-written entry that
  // gets reported.
  if (document.contains("permissions")) {
    const json& list = document.at("permissions");
    if (!list.is_array()) return fail(where + ": 'permissions' must be a list");
    for (const json& item : list) {
      auto entry = parse_permission(item, where + " permission");
      if (!entry) return std::unexpected(entry.error());
      if (auto ok = add(std::move(*entry)); !ok) return std::unexpected(ok.error());
    }
  }
  // The default set is stored apart from the groups, so it never takes part in their duplicate
  // check.
  if (document.contains("default")) {
    auto group = parse_group(document.at("default"), "default", where + " default set");
    if (!group) return std::unexpected(group.error());
    manifest.default_set = std::move(*group);
  }
  if (document.contains("groups")) {
    const json& list = document.at("groups");
    if (!list.is_array()) return fail(where + ": 'groups' must be a list");
    for (const json& item : list) {
      // The identifier is read before parse_group checks the item, so that the group's messages
      // can name it. An item that is not an object contains no members and is reported as lacking
      // an identifier.
      auto id = optional_string(item, "identifier", where + " group");
      if (!id) return std::unexpected(id.error());
      if (!*id) return fail(where + " has a group without 'identifier'");
      auto group = parse_group(item, **id, where + " group '" + **id + "'");
      if (!group) return std::unexpected(group.error());
      if (!manifest.groups.emplace(**id, std::move(*group)).second) {
        return fail(where + " declares group '" + **id + "' twice");
      }
    }
  }
  // The schema is stored exactly as written, whatever its JSON type.
  if (document.contains("global_scope_schema")) {
    manifest.global_scope_schema = document.at("global_scope_schema");
  }
  return std::pair{std::move(**key), std::move(manifest)};
}

// A folder that cannot be opened gives an error, while one without matching files gives an empty
// list. Subfolders are not entered, and the extension is compared exactly, so "main.JSON" is
// skipped.
Result<std::vector<std::filesystem::path>> json_files(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return fail("cannot list " + folder.string() + ": " + ec.message());
  std::vector<std::filesystem::path> files;
  for (const auto& entry : it) {
    if (entry.is_regular_file() && entry.path().extension() == ".json") {
      files.push_back(entry.path());
    }
  }
  // Directory iteration has no specified order; sorting makes the results, and which file gets
  // blamed for a duplicate, the same on each run.
  std::ranges::sort(files);
  return files;
}

Result<ManifestMap> load_manifests(const std::filesystem::path& folder) {
  auto files = json_files(folder);
  if (!files) return std::unexpected(files.error());
  ManifestMap manifests;
  for (const auto& file : *files) {
    auto document = read_json(file);
    if (!document) return std::unexpected(document.error());
    auto manifest = parse_manifest(*document);
    if (!manifest) return fail(file.string() + ": " + manifest.error().message);
    // The key comes from the document, not from the file name, so two differently named files can
    // clash. The error then names the file that sorts later.
    const std::string key = manifest->first;
    if (!manifests.emplace(key, std::move(manifest->second)).second) {
      return fail(file.string() + ": manifest '" + key + "' is declared twice");
    }
  }
  return manifests;
}

Result<Capability> parse_capability(const json& document) {
  if (auto ok = only_members(
          document,
          {"identifier", "description", "windows", "webviews", "local", "remote", "permissions"},
          "capability");
      !ok) {
    return std::unexpected(ok.error());
  }
  Capability capability;
  auto identifier = optional_string(document, "identifier", "capability");
  if (!identifier) return std::unexpected(identifier.error());
  // An empty identifier is refused along with a missing one, since later messages use it to point
  // at the capability.
  if (!*identifier || (*identifier)->empty()) return fail("capability has no 'identifier'");
  capability.identifier = std::move(**identifier);
  const std::string where = "capability '" + capability.identifier + "'";

  // The description is checked for its type but not kept; Capability has no field for it.
  auto description = optional_string(document, "description", where);
  if (!description) return std::unexpected(description.error());
  auto windows = optional_strings(document, "windows", where);
  if (!windows) return std::unexpected(windows.error());
  auto webviews = optional_strings(document, "webviews", where);
  if (!webviews) return std::unexpected(webviews.error());
  // The references are taken over in the order written, without checking their form or whether
  // they exist.
  auto permissions = optional_strings(document, "permissions", where);
  if (!permissions) return std::unexpected(permissions.error());
  capability.window_patterns = windows->value_or(std::vector<std::string>{});
  capability.webview_patterns = webviews->value_or(std::vector<std::string>{});
  capability.permissions = permissions->value_or(std::vector<std::string>{});

  // Local pages are granted unless the capability says otherwise.
  capability.local = true;
  // An explicit null is not a boolean and is refused, so it cannot stand for the default.
  if (document.contains("local")) {
    if (!document.at("local").is_boolean()) return fail(where + ": 'local' must be true or false");
    capability.local = document.at("local").get<bool>();
  }
  // Remote URLs add to local access and do not replace it: a capability with "remote" but no
  // "local" covers both, and one meant for remote pages alone must say "local": false. The
  // patterns are kept as plain text at this stage.
  if (document.contains("remote")) {
    const json& remote = document.at("remote");
    if (auto ok = only_members(remote, {"urls"}, where + " remote"); !ok) {
      return std::unexpected(ok.error());
    }
    auto urls = optional_strings(remote, "urls", where + " remote");
    if (!urls) return std::unexpected(urls.error());
    capability.remote_urls = urls->value_or(std::vector<std::string>{});
  }
  return capability;
}

// Capabilities form a list, not a map, so their identifiers are not compared with each other. One
// faulty file fails the whole load, and no partial list is returned.
Result<std::vector<Capability>> load_capabilities(const std::filesystem::path& folder) {
  auto files = json_files(folder);
  if (!files) return std::unexpected(files.error());
  std::vector<Capability> capabilities;
  for (const auto& file : *files) {
    auto document = read_json(file);
    if (!document) return std::unexpected(document.error());
    auto capability = parse_capability(*document);
    if (!capability) return fail(file.string() + ": " + capability.error().message);
    capabilities.push_back(std::move(*capability));
  }
  return capabilities;
}

}  // namespace zk::access
