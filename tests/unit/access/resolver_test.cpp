// The resolver: reference expansion, the rows it derives, scopes, and the errors that name
// what is wrong.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "access/manifest_io.hpp"
#include "access/resolver.hpp"

namespace zk::access {
namespace {

using nlohmann::json;

// Feeds JSON manifests and capabilities through parse_manifest and resolve, and checks the
// resulting rows, scopes and error texts. manifests_from turns documents into the map that resolve
// takes, and local_main wraps a list of references in a capability for the window main; together
// they are the usual way into the resolver. The scope tests then move the resolved data into an
// AccessTable and look it up there. Loading a single manifest or capability is tested apart,
// without resolve. kWindow and kOpener are shared between tests, so a change to them reaches
// further than one case.
ManifestMap manifests_from(const std::vector<json>& documents) {
  ManifestMap out;
  for (const json& document : documents) {
    auto parsed = parse_manifest(document);
    // GoogleTest evaluates the streamed part when the check fails, so error() is not called on a
    // manifest that parsed.
    EXPECT_TRUE(parsed) << parsed.error().message;
    // A document that failed is left out and the test goes on, so a later complaint about a
    // missing manifest may be a mere consequence of the failure above.
    if (parsed) out.emplace(parsed->first, std::move(parsed->second));
  }
  return out;
}

// Error cases look for the identifier as "capability 'test'". The capability is complete as it
// stands, with one window pattern and local pages; tests that need another shape change their
// copy.
Capability local_main(std::vector<std::string> permissions) {
  return Capability{.identifier = "test",
                    .window_patterns = {"main"},
                    .webview_patterns = {},
                    .local = true,
                    .remote_urls = {},
                    .permissions = std::move(permissions)};
}

// Each command yields an allow- and a deny- permission without listing them, with underscores
// turned into dashes: set_title gives allow-set-title and deny-set-title. The default set names
// allow-title alone, so the other two commands must be requested.
const json kWindow = {
    {"manifest", "core:window"},
    {"commands", {"title", "set_title", "close"}},
    {"default", {{"permissions", {"allow-title"}}}},
};
// allow-default-urls has a scope but no commands, which makes it a scope of the whole service
// rather than of one command. The default set pulls it in next to allow-open-url and leaves
// open_path out. The JSON library reads a braced list as an object when each element is a pair
// starting with a string, so the depth of the braces matters.
const json kOpener = {
    {"manifest", "opener"},
    {"commands", {"open_url", "open_path"}},
    {"permissions",
     {{{"identifier", "allow-default-urls"},
       {"scope", {{"allow", {{{"url", "mailto:*"}}, {{"url", "https://*"}}}}}}}}},
    {"default", {{"permissions", {"allow-open-url", "allow-default-urls"}}}},
};

struct ErrorCase {
  const char* name;
  // These documents must parse, since manifests_from reports a failure otherwise; the expected
  // error has to come from resolve.
  std::vector<json> manifests;
  // May be empty: the capability then requests nothing, and the error has to come from checking
  // the manifests themselves.
  std::vector<std::string> references;
  std::vector<std::string> expected_in_message;  // every piece must be named

  // Keeps a failing case readable by printing its name instead of its JSON documents.
  friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
};

class ResolverErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ResolverErrors, NameWhatIsWrong) {
  const ErrorCase& c = GetParam();
  auto table = resolve(manifests_from(c.manifests), {local_main(c.references)});
  ASSERT_FALSE(table) << "resolved although it should fail";
  // Pieces are searched for one by one, so the wording between them may change while each name
  // must still appear.
  for (const std::string& piece : c.expected_in_message) {
    EXPECT_NE(table.error().message.find(piece), std::string::npos)
        << "'" << piece << "' not in: " << table.error().message;
  }
}

// A reference splits at its last colon: "core:path:default" is the name default in the manifest
// core:path. A group member without a colon belongs to the group's own manifest, so g inside a
// means a:g, and a cycle repeats its first entry at the end, as in "a:g -> a:g". A lone name in a
// capability refers to the application manifest instead. In the last case the command go already
// yields allow-go, which collides with the group; its empty list is json::array() because {} would
// be null.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolverErrors,
    ::testing::Values(
        ErrorCase{"MissingPermission",
                  {kWindow},
                  {"core:window:allow-titel"},
                  {"not found", "allow-titel", "core:window", "capability 'test'"}},
        ErrorCase{"MissingGroupMember",
                  {{{"manifest", "core:window"},
                    {"commands", {"title"}},
                    {"groups", {{{"identifier", "readers"}, {"permissions", {"allow-titles"}}}}}}},
                  {"core:window:readers"},
                  {"not found", "allow-titles", "group 'core:window:readers'"}},
        ErrorCase{"MissingGroupOutsideAnyCapability",
                  {{{"manifest", "core:window"},
                    {"commands", {"title"}},
                    {"default", {{"permissions", {"core:path:default"}}}}}},
                  {},
                  {"manifest 'core:path' not found", "core:path:default"}},
        ErrorCase{"MissingDefaultSet",
                  {{{"manifest", "core:path"}, {"commands", {"join"}}}},
                  {"core:path:default"},
                  {"no default set", "core:path"}},
        ErrorCase{"MissingManifest",
                  {kWindow},
                  {"core:tray:default"},
                  {"manifest 'core:tray' not found"}},
        ErrorCase{"BareReferenceWithoutApplicationManifest",
                  {kWindow},
                  {"allow-title"},
                  {"'allow-title'", "application"}},
        ErrorCase{
            "SelfCycle",
            {{{"manifest", "a"}, {"groups", {{{"identifier", "g"}, {"permissions", {"g"}}}}}}},
            {},
            {"cycle", "a:g -> a:g"}},
        ErrorCase{"CycleAcrossManifests",
                  {{{"manifest", "a"}, {"default", {{"permissions", {"b:default"}}}}},
                   {{"manifest", "b"}, {"default", {{"permissions", {"c:default"}}}}},
                   {{"manifest", "c"}, {"default", {{"permissions", {"a:default"}}}}}},
                  {"a:default"},
                  {"cycle", "a:default -> b:default -> c:default -> a:default"}},
        ErrorCase{"MalformedReferenceEmptyName",
                  {kWindow},
                  {"core:window:"},
                  {"malformed permission reference 'core:window:'"}},
        ErrorCase{"MalformedReferenceEmptyManifestPart",
                  {kWindow},
                  {"core::allow-title"},
                  {"malformed permission reference 'core::allow-title'"}},
        ErrorCase{"MalformedReferenceUpperCase",
                  {kWindow},
                  {"core:Window:allow-title"},
                  {"malformed", "'core:Window:allow-title'"}},
        ErrorCase{"MalformedReferenceBlank",
                  {kWindow},
                  {"core:window:allow-title "},
                  {"malformed", "'core:window:allow-title '"}},
        ErrorCase{"MalformedReferenceEmpty", {kWindow}, {""}, {"malformed", "''"}},
        ErrorCase{"MalformedGroupMember",
                  {{{"manifest", "core:window"},
                    {"commands", {"title"}},
                    {"default", {{"permissions", {"allow title"}}}}}},
                  {},
                  {"malformed", "'allow title'", "core:window"}},
        ErrorCase{"NameIsPermissionAndGroup",
                  {{{"manifest", "m"},
                    {"commands", {"go"}},
                    {"groups", {{{"identifier", "allow-go"}, {"permissions", json::array()}}}}}},
                  {},
                  {"'allow-go'", "both a permission and a group", "'m'"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct LoadErrorCase {
  const char* name;
  // Parsed on its own, with no other manifest at hand, so the error must be visible within this
  // one document.
  json document;
  std::string expected_in_message;

  friend void PrintTo(const LoadErrorCase& c, std::ostream* os) { *os << c.name; }
};

class ManifestLoadErrors : public ::testing::TestWithParam<LoadErrorCase> {};

TEST_P(ManifestLoadErrors, NameWhatIsWrong) {
  auto parsed = parse_manifest(GetParam().document);
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error().message.find(GetParam().expected_in_message), std::string::npos)
      << parsed.error().message;
}

// Permissions derived from commands share their names with listed ones: go already gives allow-go,
// so listing it is a duplicate, and go_on twice gives allow-go-on twice. A bar is refused in a
// command name because it separates service and command in keys such as "plugin:window|title". An
// unknown member is an error, which catches a misspelled "commands" that would otherwise leave the
// manifest without any. Version 0 fails because versions start at 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestLoadErrors,
    ::testing::Values(
        LoadErrorCase{"NoKey", {{"commands", {"a"}}}, "no 'manifest'"},
        LoadErrorCase{"MalformedKey", {{"manifest", "Core:Window"}}, "malformed manifest key"},
        LoadErrorCase{"TrailingColon", {{"manifest", "core:"}}, "malformed manifest key"},
        LoadErrorCase{
            "UnknownMember", {{"manifest", "m"}, {"comands", {"a"}}}, "unknown member 'comands'"},
        LoadErrorCase{"MalformedCommand",
                      {{"manifest", "m"}, {"commands", {"a|b"}}},
                      "malformed command name 'a|b'"},
        LoadErrorCase{"DuplicatePermission",
                      {{"manifest", "m"},
                       {"commands", {"go"}},
                       {"permissions", {{{"identifier", "allow-go"}}}}},
                      "permission 'allow-go' twice"},
        LoadErrorCase{"CommandsTwiceByRule",
                      {{"manifest", "m"}, {"commands", {"go_on", "go_on"}}},
                      "permission 'allow-go-on' twice"},
        LoadErrorCase{
            "ZeroVersion",
            {{"manifest", "m"}, {"permissions", {{{"identifier", "allow-x"}, {"version", 0}}}}},
            "positive integer"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// core has no commands of its own and just refers to other manifests. core:default leads through
// core:window:default to title, and through core:app:default to version and name. allow-name is
// reached by that chain, by core:again and by the direct reference, and still gives a single row.
TEST(Resolver, ExpandsNestedGroupsInOrderAndGrantsEachCommandOnce) {
  const json app = {{"manifest", "core:app"},
                    {"commands", {"version", "name"}},
                    {"default", {{"permissions", {"allow-version", "allow-name"}}}}};
  const json core = {
      {"manifest", "core"},
      {"default", {{"permissions", {"core:window:default", "core:app:default"}}}},
      {"groups", {{{"identifier", "again"}, {"permissions", {"core:app:allow-name"}}}}}};
  // The same permission reached twice (directly and through a group) gives one row.
  auto table = resolve(manifests_from({kWindow, app, core}),
                       {local_main({"core:default", "core:again", "core:app:allow-name"})});
  ASSERT_TRUE(table) << table.error().message;
  std::vector<std::string> keys;
  for (const auto& [key, grants] : table->allowed) {
    keys.push_back(key);
    EXPECT_EQ(grants.size(), 1u) << key;
  }
  // The comparison depends on order, and iteration over allowed goes by key: name comes before
  // version although the manifest lists version first.
  EXPECT_EQ(keys, (std::vector<std::string>{"plugin:app|name", "plugin:app|version",
                                            "plugin:window|title"}));
}

// deny-set-title lands in denied under the command's own name, with the underscore back in
// set_title. The two sizes make sure that neither permission leaves a row in the other's table.
TEST(Resolver, DenyPermissionsFillTheDeniedTable) {
  auto table = resolve(manifests_from({kWindow}),
                       {local_main({"core:window:deny-set-title", "core:window:allow-close"})});
  ASSERT_TRUE(table) << table.error().message;
  ASSERT_EQ(table->denied.size(), 1u);
  EXPECT_TRUE(table->denied.contains("plugin:window|set_title"));
  ASSERT_EQ(table->allowed.size(), 1u);
  EXPECT_TRUE(table->allowed.contains("plugin:window|close"));
}

// One permission becomes three rows: first the one for local pages, then one for each remote URL
// in the order given.
TEST(Resolver, RemoteUrlsAndLocalPagesEachGetARow) {
  Capability capability = local_main({"core:window:allow-title"});
  capability.webview_patterns = {"side-*"};
  capability.remote_urls = {"https://*.example.com/*", "https://other.test/*"};
  auto table = resolve(manifests_from({kWindow}), {capability});
  ASSERT_TRUE(table) << table.error().message;
  const auto& rows = table->allowed.at("plugin:window|title");
  // Fatal, because the indexes below would otherwise read past the end.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<LocalContext>(rows[0].context));
  ASSERT_TRUE(std::holds_alternative<RemoteContext>(rows[1].context));
  EXPECT_EQ(std::get<RemoteContext>(rows[1].context).url_pattern, "https://*.example.com/*");
  EXPECT_EQ(std::get<RemoteContext>(rows[2].context).url_pattern, "https://other.test/*");
  // The label patterns come from the capability, so each row carries the same two lists, whatever
  // its context.
  for (const CommandGrant& row : rows) {
    EXPECT_EQ(row.window_patterns, std::vector<std::string>{"main"});
    EXPECT_EQ(row.webview_patterns, std::vector<std::string>{"side-*"});
  }
}

TEST(Resolver, ScopeWithoutCommandsBecomesTheServiceGlobalScope) {
  auto table = resolve(manifests_from({kWindow, kOpener}), {local_main({"opener:default"})});
  ASSERT_TRUE(table) << table.error().message;
  // Moves the data out of the result, so the checks from here on go through t and no longer
  // through table.
  const AccessTable t(std::move(*table));
  // The scope is filed under the service name, not under the permission or the command that came
  // with it.
  const Scope* global = t.global_scope("opener");
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(global->allow, (std::vector<json>{{{"url", "mailto:*"}}, {{"url", "https://*"}}}));
  EXPECT_TRUE(global->deny.empty());
  ASSERT_NE(t.allowed_grants("plugin:opener|open_url"), nullptr);
  // open_url is granted, but its row has no scope id: the URL entries come from another permission
  // of the default set and stay with the service.
  EXPECT_FALSE(t.allowed_grants("plugin:opener|open_url")->front().scope_id.has_value());
  EXPECT_TRUE(t.data().command_scopes.empty());
  // kWindow was loaded without any scope, and a missing scope is a null pointer rather than an
  // empty Scope.
  EXPECT_EQ(t.global_scope("window"), nullptr);
}

TEST(Resolver, ScopeWithCommandsBecomesACommandScope) {
  // Both permissions name read_text under their own commands, so their scopes attach to that
  // command. There is no top-level "commands" member, hence no derived permissions that could
  // collide with these.
  const json files = {
      {"manifest", "files"},
      {"permissions",
       {{{"identifier", "allow-read-home"},
         {"commands", {{"allow", {"read_text"}}}},
         {"scope", {{"allow", {{{"path", "$HOME/**"}}}}, {"deny", {{{"path", "$HOME/.ssh"}}}}}}},
        {{"identifier", "allow-read-tmp"},
         {"commands", {{"allow", {"read_text"}}}},
         {"scope", {{"allow", {{{"path", "/tmp/*"}}}}}}}}}};
  auto table = resolve(manifests_from({files}),
                       {local_main({"files:allow-read-home", "files:allow-read-tmp"})});
  ASSERT_TRUE(table) << table.error().message;
  const AccessTable t(std::move(*table));
  const auto* rows = t.allowed_grants("plugin:files|read_text");
  ASSERT_NE(rows, nullptr);
  // Two permissions for the same command in one capability merge into one row, so a single scope
  // id has to stand for the entries of both.
  ASSERT_EQ(rows->size(), 1u);
  ASSERT_TRUE(rows->front().scope_id.has_value());
  const Scope* scope = t.command_scope(*rows->front().scope_id);
  ASSERT_NE(scope, nullptr);
  // Both permissions' entries, in the order the permissions were reached.
  EXPECT_EQ(scope->allow, (std::vector<json>{{{"path", "$HOME/**"}}, {{"path", "/tmp/*"}}}));
  // A deny list from one permission ends up in the merged scope, beside the allow entries of the
  // other. $HOME is still unexpanded: resolving keeps the text of an entry as written.
  EXPECT_EQ(scope->deny, (std::vector<json>{{{"path", "$HOME/.ssh"}}}));
  EXPECT_EQ(t.global_scope("files"), nullptr);
}

// Each copy loses one necessary half: no_label has no window pattern left and local_main gives no
// webview pattern; no_origin is not local and lists no remote URLs. Neither could apply to a
// caller, so resolve reports an error naming the capability instead of producing no rows.
TEST(Resolver, CapabilityMustNameALabelAndAnOrigin) {
  Capability no_label = local_main({"core:window:allow-title"});
  no_label.window_patterns.clear();
  Capability no_origin = local_main({"core:window:allow-title"});
  no_origin.local = false;
  for (const Capability& capability : {no_label, no_origin}) {
    auto table = resolve(manifests_from({kWindow}), {capability});
    ASSERT_FALSE(table);
    EXPECT_NE(table.error().message.find("capability 'test'"), std::string::npos)
        << table.error().message;
  }
}

// "core:" is removed at the start of the manifest key, so core:window becomes the service window,
// while my:core:thing stays whole. Under the application key the command stands bare, with neither
// "plugin:" nor a bar. permission_suffix gives the part that follows allow- or deny- in a derived
// permission.
TEST(Resolver, CommandKeysDropOnlyALeadingCore) {
  EXPECT_EQ(command_key("core:window", "title"), "plugin:window|title");
  EXPECT_EQ(command_key("opener", "open_url"), "plugin:opener|open_url");
  EXPECT_EQ(command_key("deep-link", "get_current"), "plugin:deep-link|get_current");
  EXPECT_EQ(command_key("my:core:thing", "x"), "plugin:my:core:thing|x");
  EXPECT_EQ(command_key(kApplicationManifestKey, "greet"), "greet");
  EXPECT_EQ(permission_suffix("set_as_app_menu"), "set-as-app-menu");
}

// The values differ from those of local_main, with local set to false and both label lists filled,
// so a member that was skipped would show. The description has only to be accepted; no expectation
// reads it.
TEST(CapabilityFile, ReadsEveryMember) {
  auto capability = parse_capability(json::parse(R"({
      "identifier": "c", "description": "d", "windows": ["main", "w*"], "webviews": ["v"],
      "local": false, "remote": {"urls": ["https://a.test/*"]}, "permissions": ["x:y"]})"));
  ASSERT_TRUE(capability) << capability.error().message;
  EXPECT_EQ(capability->identifier, "c");
  EXPECT_EQ(capability->window_patterns, (std::vector<std::string>{"main", "w*"}));
  EXPECT_EQ(capability->webview_patterns, std::vector<std::string>{"v"});
  EXPECT_FALSE(capability->local);
  EXPECT_EQ(capability->remote_urls, std::vector<std::string>{"https://a.test/*"});
  EXPECT_EQ(capability->permissions, std::vector<std::string>{"x:y"});

  // Each text is valid JSON, as json::parse would throw otherwise; the content is what fails: no
  // identifier, "window" in place of "windows", a string for local, "url" in place of "urls".
  // Rejection alone is checked, not the message.
  for (const char* bad : {R"({"windows": ["main"]})", R"({"identifier": "c", "window": ["m"]})",
                          R"({"identifier": "c", "local": "yes"})",
                          R"({"identifier": "c", "remote": {"url": []}})"}) {
    EXPECT_FALSE(parse_capability(json::parse(bad))) << bad;
  }
}

}  // namespace
}  // namespace zk::access
