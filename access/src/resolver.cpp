/*
 * Turns service manifests and capabilities into a lookup table that maps command keys to allow and
 * deny rows. resolve first validates the manifests one by one and test-expands their groups, and
 * then handles the capabilities in order, so a broken manifest is reported before a capability is
 * looked at. Expander follows references through nested groups down to permissions and holds them
 * until take() hands them over. The commands of those permissions become keys, their scope entries
 * are merged per key, and each key yields one row per page context. The first error ends the run,
 * so a caller gets a complete table or none.
 */
#include "access/resolver.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>

namespace zk::access {
namespace {

constexpr std::string_view kCorePrefix = "core:";
constexpr std::string_view kDefaultSet = "default";

// Compares character ranges directly, so the answer does not depend on the locale and bytes
// outside ASCII are rejected.
bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string in_quotes(std::string_view text) { return "'" + std::string(text) + "'"; }

// A reference split into its manifest key and the name within that manifest.
struct SplitReference {
  std::string manifest;
  std::string name;
};

// What a reference names once looked up.
struct Target {
  std::string manifest;
  std::string name;
  const PermissionEntry* permission = nullptr;  // set for a permission
  const PermissionGroup* group = nullptr;       // set for a group or the default set

  // Serves as the identity of a target in seen_ and stack_. A bare "read" written inside manifest
  // "fs" and a full "fs:read" written elsewhere both give "fs:read", so they count as the same
  // thing.
  std::string qualified() const { return manifest + ":" + name; }
};

// Where a reference was written, for error messages.
std::string origin_text(const std::string& where) { return " (referenced from " + where + ")"; }

// Holds state across calls: several expand() calls add to one result, and take() ends the batch. A
// failed expand() can leave entries on stack_, so an expander must not be used again after an
// error; resolve returns at once in that case.
class Expander {
 public:
  explicit Expander(const ManifestMap& manifests) : manifests_(manifests) {}

  // Expands `reference`, written in manifest `context` (the application manifest for a
  // capability), into permissions; each permission is reported once, in first-reached order.
  Result<void> expand(std::string_view reference, std::string_view context,
                      const std::string& where) {
    // The context matters only for a bare reference: "read" in context "fs" becomes manifest "fs",
    // name "read", while "core:window:close" carries its own manifest "core:window".
    auto split = split_reference(reference, context);
    if (!split) return std::unexpected(split.error());
    auto target = look_up(*split, reference, where);
    if (!target) return std::unexpected(target.error());
    if (target->permission != nullptr) {
      const std::string id = target->qualified();
      // The set decides whether the permission is new and the vector keeps the order. A permission
      // reached both directly and through a group is therefore listed where it was first met.
      if (seen_.insert(id).second) reached_.emplace_back(target->manifest, target->permission);
      return {};
    }
    const std::string id = target->qualified();
    // Only groups still being expanded count as a cycle. Two sibling groups may both include a
    // third one, because it has left the stack by the time the second sibling reaches it.
    if (std::ranges::find(stack_, id) != stack_.end()) {
      std::string chain;
      // Starts at the first occurrence of the repeated group, leaving out the groups that merely
      // led to it. With a stack of a:x, a:y, a:z and a new reference to a:y, the message reads
      // "a:y -> a:z -> a:y".
      for (auto it = std::ranges::find(stack_, id); it != stack_.end(); ++it) chain += *it + " -> ";
      return fail("permission group cycle: " + chain + id);
    }
    stack_.push_back(id);
    for (const std::string& member : target->group->members) {
      // Members are read in the context of the manifest that owns the group, not that of the
      // original reference, so a bare member means a sibling within the same manifest.
      if (auto r = expand(member, target->manifest, "group " + in_quotes(id)); !r) return r;
    }
    stack_.pop_back();
    return {};
  }

  // The permissions reached since the last take(), with their manifest keys.
  std::vector<std::pair<std::string, const PermissionEntry*>> take() {
    // Clearing seen_ together with the result limits duplicate removal to one batch. Without it, a
    // permission used by one capability would be missing from the next.
    seen_.clear();
    return std::exchange(reached_, {});
  }

 private:
  static Result<SplitReference> split_reference(std::string_view reference,
                                                std::string_view context) {
    // The check runs before the split, so the name is not empty and a full reference has a
    // well-formed manifest part.
    if (auto ok = check_reference(reference); !ok) return std::unexpected(ok.error());
    // Manifest keys may contain colons but permission names may not, so the last colon is the
    // boundary.
    const std::size_t colon = reference.rfind(':');
    if (colon == std::string_view::npos) {
      return SplitReference{std::string(context), std::string(reference)};
    }
    return SplitReference{std::string(reference.substr(0, colon)),
                          std::string(reference.substr(colon + 1))};
  }

  Result<Target> look_up(const SplitReference& ref, std::string_view reference,
                         const std::string& where) const {
    const auto manifest = manifests_.find(ref.manifest);
    if (manifest == manifests_.end()) {
      if (ref.manifest == kApplicationManifestKey) {
        return fail("permission " + in_quotes(reference) +
                    " not found: a bare reference names the application's manifest, and there "
                    "is none" +
                    origin_text(where));
      }
      return fail("manifest " + in_quotes(ref.manifest) + " not found for permission " +
                  in_quotes(reference) + origin_text(where));
    }
    Target target{ref.manifest, ref.name};
    const ServiceManifest& m = manifest->second;
    // The default set is tried first, then permissions, then groups. The order cannot hide
    // anything in a manifest that passed check_manifest, which rejects names shared between these
    // kinds. Without a default set, "default" may still name an ordinary permission or group.
    if (ref.name == kDefaultSet && m.default_set) {
      target.group = &*m.default_set;
    } else if (auto p = m.permissions.find(ref.name); p != m.permissions.end()) {
      target.permission = &p->second;
    } else if (auto g = m.groups.find(ref.name); g != m.groups.end()) {
      target.group = &g->second;
    } else if (ref.name == kDefaultSet) {
      return fail("manifest " + in_quotes(ref.manifest) + " has no default set, referenced as " +
                  in_quotes(reference) + origin_text(where));
    } else {
      return fail("permission or group " + in_quotes(ref.name) + " not found in manifest " +
                  in_quotes(ref.manifest) + origin_text(where));
    }
    // On success exactly one of the two pointers is set, which expand() relies on when it treats a
    // target without a permission as a group.
    return target;
  }

  // Held by reference, and the pointers in reached_ lead into its entries, so the map must outlive
  // the expander and stay unchanged while the results are in use.
  const ManifestMap& manifests_;
  std::vector<std::string> stack_;  // groups being expanded, outermost first
  std::set<std::string> seen_;
  std::vector<std::pair<std::string, const PermissionEntry*>> reached_;
};

// Checks only the spelling of the members. Whether they exist, and whether groups form a cycle, is
// found out later by expanding them.
Result<void> check_group(const PermissionGroup& group, std::string_view manifest_key) {
  for (const std::string& member : group.members) {
    if (auto ok = check_reference(member); !ok) {
      return fail(ok.error().message + " in group " + in_quotes(group.identifier) +
                  " of manifest " + in_quotes(manifest_key));
    }
  }
  return {};
}

Result<void> check_manifest(std::string_view key, const ServiceManifest& manifest) {
  // The application's key is exempt from the grammar that the other manifest keys must follow.
  if (key != kApplicationManifestKey) {
    if (auto ok = check_manifest_key(key); !ok) return ok;
  }
  for (const auto& [id, permission] : manifest.permissions) {
    if (auto ok = check_permission_identifier(id); !ok) {
      return fail(ok.error().message + " in manifest " + in_quotes(key));
    }
    // Lookups go by the map key, so an entry whose own identifier differs would be found under a
    // name it does not carry.
    if (permission.identifier != id) {
      return fail("permission " + in_quotes(permission.identifier) + " is filed under " +
                  in_quotes(id) + " in manifest " + in_quotes(key));
    }
    for (const auto* list : {&permission.allowed_commands, &permission.denied_commands}) {
      for (const std::string& command : *list) {
        if (auto ok = check_command_name(command); !ok) {
          return fail(ok.error().message + " in permission " + in_quotes(id) + " of manifest " +
                      in_quotes(key));
        }
      }
    }
    if (manifest.groups.contains(id)) {
      return fail("identifier " + in_quotes(id) +
                  " names both a permission and a group in manifest " + in_quotes(key));
    }
  }
  if (manifest.default_set) {
    if (manifest.groups.contains(kDefaultSet) || manifest.permissions.contains(kDefaultSet)) {
      return fail("manifest " + in_quotes(key) +
                  " has a default set and another permission or group named 'default'");
    }
    if (auto ok = check_group(*manifest.default_set, key); !ok) return ok;
  }
  for (const auto& [id, group] : manifest.groups) {
    if (auto ok = check_permission_identifier(id); !ok) {
      return fail(ok.error().message + " in manifest " + in_quotes(key));
    }
    if (auto ok = check_group(group, key); !ok) return ok;
  }
  return {};
}

Result<void> check_capability(const Capability& capability) {
  const std::string name = "capability " + in_quotes(capability.identifier);
  // One kind of pattern is enough: a capability may name windows only or webviews only.
  if (capability.window_patterns.empty() && capability.webview_patterns.empty()) {
    return fail(name + " names no window or webview pattern");
  }
  for (const auto* list :
       {&capability.window_patterns, &capability.webview_patterns, &capability.remote_urls}) {
    if (std::ranges::any_of(*list, [](const std::string& p) { return p.empty(); })) {
      return fail(name + " has an empty pattern");
    }
  }
  // Guarantees at least one page context for each accepted capability, so the row building in
  // resolve never drops a granted or denied key for lack of one.
  if (!capability.local && capability.remote_urls.empty()) {
    return fail(name + " grants to no page: neither local pages nor remote URLs");
  }
  return {};
}

// Collects, per command key, the scope entries that the permissions granting it carry.
struct KeyScopes {
  std::map<std::string, Scope, std::less<>> allowed;
  std::map<std::string, Scope, std::less<>> denied;
};

// Appends entries in order, each once: a permission reached by several capabilities adds
// its entries a single time.
void append_entries(std::vector<nlohmann::json>& into,
                    const std::optional<std::vector<nlohmann::json>>& entries) {
  // An absent list adds nothing, and neither does a present but empty one.
  if (!entries) return;
  for (const nlohmann::json& entry : *entries) {
    // Entries are compared as JSON values, not as text, so the numbers 1 and 1.0 count as the same
    // entry. The search is linear and keeps the first copy in its place.
    if (std::ranges::find(into, entry) == into.end()) into.push_back(entry);
  }
}

void append_scope(Scope& into, const PermissionEntry& permission) {
  append_entries(into.allow, permission.scope_allow);
  append_entries(into.deny, permission.scope_deny);
}

}  // namespace

std::string service_name(std::string_view manifest_key) {
  // Removes the prefix at most once: "core:window" gives "window", and a key without it is
  // returned as it is.
  if (manifest_key.starts_with(kCorePrefix)) manifest_key.remove_prefix(kCorePrefix.size());
  return std::string(manifest_key);
}

std::string command_key(std::string_view manifest_key, std::string_view command) {
  if (manifest_key == kApplicationManifestKey) return std::string(command);
  // For example, manifest "core:window" and command "close" give "plugin:window|close". Neither a
  // checked manifest key nor a checked command name can contain "|", so the separator is
  // unambiguous.
  return "plugin:" + service_name(manifest_key) + "|" + std::string(command);
}

std::string permission_suffix(std::string_view command) {
  std::string out(command);
  std::ranges::replace(out, '_', '-');
  return out;
}

Result<void> check_manifest_key(std::string_view key) {
  // Colon-separated segments of lower-case letters, digits and inner hyphens.
  if (key.empty()) return fail("malformed manifest key '': empty");
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = key.find(':', start);
    const std::string_view segment =
        key.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    const bool ok =
        !segment.empty() && segment.front() != '-' && segment.back() != '-' &&
        std::ranges::all_of(segment, [](char c) { return is_lower_alnum(c) || c == '-'; });
    if (!ok) {
      return fail("malformed manifest key " + in_quotes(key) +
                  ": each ':'-separated part must be lower-case letters, digits and inner '-'");
    }
    if (colon == std::string_view::npos) return {};
    start = colon + 1;
  }
}

// Looser than a manifest key segment, since underscores and a trailing hyphen are accepted. A
// colon is not, which is what lets references be split at the last one.
Result<void> check_permission_identifier(std::string_view identifier) {
  const bool ok = !identifier.empty() && is_lower_alnum(identifier.front()) &&
                  std::ranges::all_of(
                      identifier, [](char c) { return is_lower_alnum(c) || c == '-' || c == '_'; });
  if (!ok) {
    return fail(
        "malformed permission identifier " + in_quotes(identifier) +
        ": must be lower-case letters, digits, '-' and '_', starting with a letter or digit");
  }
  return {};
}

// Upper case is accepted here, unlike in identifiers, but hyphens are not.
Result<void> check_command_name(std::string_view command) {
  const bool ok = !command.empty() && std::ranges::all_of(command, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  if (!ok) {
    return fail("malformed command name " + in_quotes(command) +
                ": must be ASCII letters, digits and '_'");
  }
  return {};
}

Result<void> check_reference(std::string_view reference) {
  const std::size_t colon = reference.rfind(':');
  const std::string_view name =
      colon == std::string_view::npos ? reference : reference.substr(colon + 1);
  // The application's key is let through by comparison because it need not satisfy
  // check_manifest_key. A bare reference skips this step and has only its name checked.
  if (colon != std::string_view::npos && reference.substr(0, colon) != kApplicationManifestKey) {
    if (auto ok = check_manifest_key(reference.substr(0, colon)); !ok) {
      return fail("malformed permission reference " + in_quotes(reference) + ": " +
                  ok.error().message);
    }
  }
  if (auto ok = check_permission_identifier(name); !ok) {
    return fail("malformed permission reference " + in_quotes(reference) + ": " +
                ok.error().message);
  }
  return {};
}

Result<TableData> resolve(ManifestMap manifests, const std::vector<Capability>& capabilities) {
  TableData table;
  table.manifests = std::move(manifests);
  // Bound after the move, so the expander reads the map that the table now owns and not the
  // emptied parameter.
  const ManifestMap& all = table.manifests;

  // Every manifest must be sound on its own, whether or not a capability reaches it.
  for (const auto& [key, manifest] : all) {
    if (auto ok = check_manifest(key, manifest); !ok) return std::unexpected(ok.error());
  }
  Expander expander(all);
  for (const auto& [key, manifest] : all) {
    if (manifest.default_set) {
      // Passing the full name sends the group through the same path as a capability's reference.
      // This pass exists for its errors: missing members and cycles surface even in groups that no
      // capability uses.
      if (auto ok = expander.expand(key + ":default", key, "manifest " + in_quotes(key)); !ok) {
        return std::unexpected(ok.error());
      }
    }
    for (const auto& [id, group] : manifest.groups) {
      if (auto ok = expander.expand(key + ":" + id, key, "manifest " + in_quotes(key)); !ok) {
        return std::unexpected(ok.error());
      }
    }
    // The result is dropped on purpose. Left in place, the permissions gathered here would be
    // handed to the first capability.
    expander.take();
  }

  // Counts across all capabilities and both tables, so an id names one scope in the whole result.
  std::uint64_t next_scope_id = 0;
  for (const Capability& capability : capabilities) {
    if (auto ok = check_capability(capability); !ok) return std::unexpected(ok.error());
    for (const std::string& reference : capability.permissions) {
      if (auto ok = expander.expand(reference, kApplicationManifestKey,
                                    "capability " + in_quotes(capability.identifier));
          !ok) {
        return std::unexpected(ok.error());
      }
    }

    KeyScopes keys;
    // Taking the batch here, once per capability, keeps one capability's permissions out of the
    // next one's rows.
    for (const auto& [manifest_key, permission] : expander.take()) {
      const bool grants_commands =
          !permission->allowed_commands.empty() || !permission->denied_commands.empty();
      if (!grants_commands) {
        // A scope without commands applies to the whole service.
        if (permission->scope_allow || permission->scope_deny) {
          append_scope(table.global_scopes[service_name(manifest_key)], *permission);
        }
        continue;
      }
      for (const std::string& command : permission->allowed_commands) {
        // Indexing creates the key even when the permission carries no scope, and that entry is
        // what produces the grant. Permissions naming the same command share one scope: allow
        // lists [A] and [A, B] merge into [A, B]. A permission with both allowed and denied
        // commands adds its scope entries on both sides.
        append_scope(keys.allowed[command_key(manifest_key, command)], *permission);
      }
      for (const std::string& command : permission->denied_commands) {
        append_scope(keys.denied[command_key(manifest_key, command)], *permission);
      }
    }

    std::vector<GrantContext> contexts;
    if (capability.local) contexts.emplace_back(LocalContext{});
    for (const std::string& url : capability.remote_urls) contexts.emplace_back(RemoteContext(url));

    const auto add_rows = [&](const std::map<std::string, Scope, std::less<>>& from,
                              GrantMap& into) {
      for (const auto& [key, scope] : from) {
        // Stays empty when no permission contributed an entry, which keeps a command without a
        // scope distinct from one with a stored scope.
        std::optional<std::uint64_t> scope_id;
        if (!scope.allow.empty() || !scope.deny.empty()) {
          scope_id = next_scope_id++;
          table.command_scopes.emplace(*scope_id, scope);
        }
        // The contexts of one key share its scope id. A local capability with two remote URLs
        // stores one scope and adds three rows that all point to it.
        for (const GrantContext& context : contexts) {
          into[key].push_back(CommandGrant{scope_id, capability.window_patterns,
                                           capability.webview_patterns, context});
        }
      }
    };
    add_rows(keys.allowed, table.allowed);
    // A command both allowed and denied gets rows in both maps; nothing is cancelled out here.
    // Running second, the denied keys take the higher scope ids within a capability.
    add_rows(keys.denied, table.denied);
  }
  return table;
}

}  // namespace zk::access
