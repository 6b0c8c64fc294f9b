// The product access table: the build step's output compiled into the program, and the same
// table resolved from the manifests and capability files when the test runs.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "access/access_table.hpp"
#include "resolve_files.hpp"

namespace zk::access {
namespace {

// The commands that local pages in the window "main" may call, in table (byte) order.
const std::vector<std::string> kExpectedKeys = {
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|platform_version",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|theme",
    "plugin:window|title",
};

// Keeps the map's own iteration order, so a comparison with kExpectedKeys checks the order as well
// as the content.
std::vector<std::string> keys_of(const GrantMap& map) {
  std::vector<std::string> keys;
  for (const auto& [key, grants] : map) keys.push_back(key);
  return keys;
}

// The table as the program gets it, and as the resolver derives it from the files now: both
// must be the product table.
class ProductTable : public ::testing::TestWithParam<bool> {
 protected:
  // True gives the table compiled into the program; false reads and resolves the files again on
  // each call, so an unreadable file fails the test that asked for the table.
  static AccessTable table(bool generated) {
    return generated ? generated_access_table()
                     : AccessTable(test::resolve_files(ZK_MANIFESTS_DIR, ZK_CAPABILITIES_DIR));
  }
};

// The 92 keys are 8 app, 4 event, 5 image, 22 menu, 8 path, 1 resources, 12 tray, 4 webview and 28
// window commands. A command that enters or leaves a default set changes both the list and this
// number.
TEST_P(ProductTable, AllowsExactlyTheDefaultCoreCommandsInByteOrder) {
  const AccessTable t = table(GetParam());
  EXPECT_EQ(keys_of(t.allowed()), kExpectedKeys);
  EXPECT_EQ(t.allowed().size(), 92u);
  // Byte order puts "_" (0x5F) before the lower-case letters: "set_as_window_menu" comes before
  // "set_as_windows_menu_for_nsapp" because "_" is compared with "s".
  EXPECT_TRUE(std::ranges::is_sorted(kExpectedKeys));  // the list above is in byte order
}

TEST_P(ProductTable, EveryGrantIsLocalToWindowMainWithoutScope) {
  const AccessTable t = table(GetParam());
  for (const auto& [key, grants] : t.allowed()) {
    // Must be an ASSERT: front() on an empty vector is undefined, so the test stops at the first
    // key whose grant count is not one.
    ASSERT_EQ(grants.size(), 1u) << key;
    const CommandGrant& grant = grants.front();
    EXPECT_EQ(grant.window_patterns, std::vector<std::string>{"main"}) << key;
    EXPECT_TRUE(grant.webview_patterns.empty()) << key;
    EXPECT_TRUE(std::holds_alternative<LocalContext>(grant.context)) << key;
    EXPECT_FALSE(grant.scope_id.has_value()) << key;
  }
  // The opener's manifest does carry a URL scope, yet no scope reaches the table, because a scope
  // comes in with a grant and the opener is granted to no page.
  EXPECT_TRUE(t.denied().empty());
  EXPECT_TRUE(t.data().command_scopes.empty());
  EXPECT_TRUE(t.data().global_scopes.empty());
}

// A key has to match byte for byte, with no trimming, case folding or prefix match. The one name
// that is present is checked first, so the absent names below cannot pass merely because the table
// is empty.
TEST_P(ProductTable, LookupsAreExactByteStrings) {
  const AccessTable t = table(GetParam());
  const auto* title = t.allowed_grants("plugin:window|title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->size(), 1u);

  for (const char* absent : {
           "plugin:window|set_title",   // defined by the manifest, but in no default set
           "plugin:window|Title",       // letter case
           "plugin:Window|title",       //
           "plugin:core:window|title",  // the manifest key's "core:" kept
           "plugin:window|title ",      // trailing blank
           " plugin:window|title",      // leading blank
           "plugin:window|",            // no command
           "plugin:window",             // no "|"
           "window|title",              // no "plugin:"
           "title",                     // bare
           "plugin:opener|open_url",    // opener: granted to no page
           "plugin:opener|open_path",   //
           "plugin:opener|reveal_item_in_dir",
           "plugin:deep-link|get_current",  // deep-link: granted to no page
           "plugin:deep-link|register",
       }) {
    // Each name must be missing from both maps: a command that is not granted has no entry at all,
    // rather than an entry among the denials.
    EXPECT_EQ(t.allowed_grants(absent), nullptr) << absent;
    EXPECT_EQ(t.denied_grants(absent), nullptr) << absent;
  }
  // The names above are samples; this walk over the allowed keys rules out every other opener or
  // deep-link command by its prefix.
  for (const auto& [key, grants] : t.allowed()) {
    EXPECT_FALSE(key.starts_with("plugin:opener|")) << key;
    EXPECT_FALSE(key.starts_with("plugin:deep-link|")) << key;
  }
}

// Manifests stay in the table even when nothing grants their commands, which is why "deep-link"
// and "opener" are listed here though they have no allowed key.
TEST_P(ProductTable, HoldsTheTwelveManifestsAndNoApplicationManifest) {
  const AccessTable t = table(GetParam());
  std::vector<std::string> keys;
  std::size_t permissions = 0;
  for (const auto& [key, manifest] : t.manifests()) {
    keys.push_back(key);
    // The sum runs over all the manifests and counts the opener's allow-default-urls along with
    // the entries that name a command.
    permissions += manifest.permissions.size();
    EXPECT_TRUE(manifest.groups.empty()) << key;
    EXPECT_FALSE(manifest.global_scope_schema.has_value()) << key;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"core", "core:app", "core:event", "core:image",
                                            "core:menu", "core:path", "core:resources", "core:tray",
                                            "core:webview", "core:window", "deep-link", "opener"}));
  EXPECT_EQ(permissions, 341u);
  EXPECT_FALSE(t.has_app_manifest());
  // Both lookups answer nullptr for something absent. With no command scopes in the table, even id
  // 0 finds nothing.
  EXPECT_EQ(t.global_scope("opener"), nullptr);
  EXPECT_EQ(t.command_scope(0), nullptr);
}

// The rule: a permission names one command, either allowed or denied, and its id is "allow-" or
// "deny-" plus the command with hyphens for underscores. One pair is spelled out by hand first, so
// the loop's use of permission_suffix() is backed by literal text.
TEST_P(ProductTable, ManifestsFollowThePerCommandRule) {
  const AccessTable t = table(GetParam());
  const ServiceManifest& menu = t.manifests().at("core:menu");
  const PermissionEntry& allow = menu.permissions.at("allow-set-as-app-menu");
  EXPECT_EQ(allow.allowed_commands, std::vector<std::string>{"set_as_app_menu"});
  EXPECT_TRUE(allow.denied_commands.empty());
  const PermissionEntry& deny = menu.permissions.at("deny-set-as-app-menu");
  EXPECT_EQ(deny.denied_commands, std::vector<std::string>{"set_as_app_menu"});
  EXPECT_TRUE(deny.allowed_commands.empty());

  for (const auto& [key, manifest] : t.manifests()) {
    for (const auto& [id, permission] : manifest.permissions) {
      // This entry carries a URL scope and no command, so the rule does not apply to it; the
      // opener test below checks its content.
      if (id == "allow-default-urls") continue;
      // A sum of 1 means one list holds a single command and the other is empty. That makes the
      // choice of front() below valid: with 0 allowed and 1 denied, allows is false and the denied
      // command is taken.
      ASSERT_EQ(permission.allowed_commands.size() + permission.denied_commands.size(), 1u) << id;
      const bool allows = !permission.allowed_commands.empty();
      const std::string& command =
          allows ? permission.allowed_commands.front() : permission.denied_commands.front();
      // For the command "set_as_app_menu" in the allowed list, the suffix is "set-as-app-menu" and
      // the id must be "allow-set-as-app-menu".
      EXPECT_EQ(id, (allows ? "allow-" : "deny-") + permission_suffix(command)) << key;
      // Any one of these optional fields being set fails the check; the message gives the manifest
      // and the id, not which field it was.
      EXPECT_FALSE(permission.scope_allow || permission.scope_deny || permission.description ||
                   permission.platforms || permission.version)
          << key << " " << id;
    }
  }
}

// The members are vectors, so these comparisons fail on a changed order as well as on a missing
// name.
TEST_P(ProductTable, OpenerAndCoreDefaultSetsAreInTheirOrder) {
  const AccessTable t = table(GetParam());
  const ServiceManifest& opener = t.manifests().at("opener");
  // Stops here when the set is absent, since the next line dereferences the optional.
  ASSERT_TRUE(opener.default_set);
  EXPECT_EQ(opener.default_set->members,
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir",
                                      "allow-default-urls"}));
  const PermissionEntry& urls = opener.permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.allowed_commands.empty());
  EXPECT_TRUE(urls.denied_commands.empty());
  EXPECT_FALSE(urls.scope_deny.has_value());
  ASSERT_TRUE(urls.scope_allow.has_value());
  // nlohmann reads a braced list of pairs that start with a string as an object, so each element
  // here is an object such as {"url": "mailto:*"}, not an array.
  EXPECT_EQ(*urls.scope_allow, (std::vector<nlohmann::json>{{{"url", "mailto:*"}},
                                                            {{"url", "tel:*"}},
                                                            {{"url", "http://*"}},
                                                            {{"url", "https://*"}}}));

  // "core" has no permissions of its own; its default set points at the default sets of nine other
  // manifests. The order is not sorted: "core:path" comes first although "core:app" is the
  // smallest key.
  const ServiceManifest& core = t.manifests().at("core");
  EXPECT_TRUE(core.permissions.empty());
  ASSERT_TRUE(core.default_set);
  EXPECT_EQ(core.default_set->members,
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));
  const ServiceManifest& app = t.manifests().at("core:app");
  ASSERT_TRUE(app.default_set);
  EXPECT_EQ(
      app.default_set->members,
      (std::vector<std::string>{"allow-version", "allow-name", "allow-platform-version",
                                "allow-identifier", "allow-bundle-type", "allow-register-listener",
                                "allow-remove-listener", "allow-supports-multiple-windows"}));
  ASSERT_TRUE(t.manifests().at("deep-link").default_set);
  EXPECT_EQ(t.manifests().at("deep-link").default_set->members,
            std::vector<std::string>{"allow-get-current"});
}

// Runs each TEST_P above twice, once per source. The last argument names the runs, so a failure
// ends in "/Generated" or "/ResolvedNow" and tells which source is wrong, instead of "/0" or "/1".
INSTANTIATE_TEST_SUITE_P(Sources, ProductTable, ::testing::Values(true, false),
                         [](const auto& param_info) {
                           return param_info.param ? "Generated" : "ResolvedNow";
                         });

// Compares the whole data at once, so the two sources may not differ even in a field that no test
// above looks at.
TEST(ProductTableBuildStep, GeneratedTableEqualsTheOneResolvedFromTheFiles) {
  EXPECT_TRUE(generated_access_table().data() ==
              test::resolve_files(ZK_MANIFESTS_DIR, ZK_CAPABILITIES_DIR));
}

// The source of the move is not read afterwards; the original and the moved-to table serve as the
// references, so a copy that took content away from its source would fail here.
TEST(AccessTableCopy, CopiesAndMovesKeepTheContent) {
  const AccessTable original = generated_access_table();
  AccessTable copy(original);
  EXPECT_TRUE(copy.data() == original.data());
  AccessTable moved(std::move(copy));
  EXPECT_TRUE(moved.data() == original.data());
  AccessTable assigned;
  assigned = moved;
  EXPECT_TRUE(assigned.data() == original.data());
}

// A table made on first read: the content is made once, by the first reader, and never by
// a table that is only moved around (as the start-up record is before a launch hands over).
std::atomic<int> g_made{0};
// Counts how often the content is made. The counter is atomic because the call can come from a
// reader's thread.
TableData counted_product_data() {
  ++g_made;
  return generated_access_data();
}

TEST(AccessTableOnFirstRead, MadeOnceByTheFirstReaderAndNeverByMoves) {
  // The counter is a global, so it is reset for runs that repeat the test in one process.
  g_made = 0;
  AccessTable table = AccessTable::made_on_first_read(&counted_product_data);
  AccessTable moved(std::move(table));
  AccessTable assigned;
  assigned = std::move(moved);
  // One move construction and one move assignment have happened, and the function still has not
  // been called.
  EXPECT_EQ(g_made, 0);

  // Four threads race for the first read. A count of 1 afterwards means one of them made the
  // content, and found == 4 means the others saw it complete rather than empty.
  std::vector<std::thread> readers;
  std::atomic<int> found{0};
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      if (assigned.allowed_grants("plugin:app|version") != nullptr) ++found;
    });
  }
  // The threads hold references to locals of this test, so they are joined before anything is
  // checked.
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(g_made, 1);
  EXPECT_EQ(found, 4);
  EXPECT_TRUE(assigned.data() == generated_access_data());

  // A second table makes its own content, taking the counter from 1 to 2; reading "assigned" again
  // adds nothing. The object is const, so a first read must work through const access too.
  const AccessTable copy(AccessTable::made_on_first_read(&counted_product_data));
  EXPECT_TRUE(copy.data() == assigned.data());
  EXPECT_EQ(g_made, 2);
}

}  // namespace
}  // namespace zk::access
