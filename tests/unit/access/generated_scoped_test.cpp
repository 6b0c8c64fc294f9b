// The build step's generated C++ for a table that uses everything the product table does not:
// command and global scopes, denials, groups across manifests, several capabilities, remote
// URL patterns and text that needs escaping.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/access_table.hpp"
#include "resolve_files.hpp"

namespace zk::access {
namespace {

using nlohmann::json;

// Compares part by part, so a failure names the part that differs. The tests below can then check
// literal values on the generated table alone, since the resolved one is equal to it.
TEST(GeneratedTable, EqualsTheTableResolvedFromTheFiles) {
  const AccessTable generated = generated_access_table();
  const TableData resolved = test::resolve_files(ZK_MANIFESTS_DIR, ZK_CAPABILITIES_DIR);
  EXPECT_EQ(generated.manifests(), resolved.manifests);
  EXPECT_EQ(generated.allowed(), resolved.allowed);
  EXPECT_EQ(generated.denied(), resolved.denied);
  EXPECT_EQ(generated.data().command_scopes, resolved.command_scopes);
  EXPECT_EQ(generated.data().global_scopes, resolved.global_scopes);
}

// A global scope is found by the manifest's key. The opener's four URL entries come from its
// default set, through allow-default-urls; "files" shows a second key with a scope of its own.
TEST(GeneratedTable, GrantingOpenerDefaultGivesTheOpenerItsUrlScope) {
  const AccessTable table = generated_access_table();
  const Scope* opener = table.global_scope("opener");
  ASSERT_NE(opener, nullptr);
  EXPECT_EQ(opener->allow, (std::vector<json>{{{"url", "mailto:*"}},
                                              {{"url", "tel:*"}},
                                              {{"url", "http://*"}},
                                              {{"url", "https://*"}}}));
  EXPECT_TRUE(opener->deny.empty());
  const Scope* files = table.global_scope("files");
  ASSERT_NE(files, nullptr);
  EXPECT_EQ(files->allow, (std::vector<json>{{{"path", "$DOWNLOAD/*"}}}));
}

TEST(GeneratedTable, KeepsScopesDenialsPatternsAndEscapedText) {
  const AccessTable table = generated_access_table();

  const auto* read = table.allowed_grants("plugin:files|read_text");
  ASSERT_NE(read, nullptr);
  // Guards the indexes used below: [0] is the local grant and [2] the second remote pattern.
  ASSERT_EQ(read->size(), 3u);  // local, and the two remote URL patterns
  EXPECT_TRUE(std::holds_alternative<LocalContext>((*read)[0].context));
  EXPECT_EQ((*read)[0].window_patterns, (std::vector<std::string>{"main", "pane-*"}));
  EXPECT_EQ((*read)[0].webview_patterns, std::vector<std::string>{"side"});
  ASSERT_TRUE((*read)[0].scope_id.has_value());
  // The grant holds just an id; the scope itself sits in the table and is looked up with it.
  const Scope* scope = table.command_scope(*(*read)[0].scope_id);
  ASSERT_NE(scope, nullptr);
  EXPECT_EQ(scope->allow, (std::vector<json>{{{"path", "$HOME/**"}}}));
  EXPECT_EQ(scope->deny, (std::vector<json>{{{"path", "$HOME/.ssh/**"}}}));

  ASSERT_TRUE(std::holds_alternative<RemoteContext>((*read)[2].context));
  const RemoteContext& odd = std::get<RemoteContext>((*read)[2].context);
  EXPECT_EQ(odd.url_pattern, "https://q?\"\\\xC3\xA9/\?\?=*");
  // Only the last "*" is a wildcard: it takes the "1", while each "?" matches itself.
  EXPECT_TRUE(odd.compiled.matches("https://q?\"\\\xC3\xA9/\?\?=1"));

  // The denied command is found among the denials alone and leaves no allowed entry behind.
  ASSERT_NE(table.denied_grants("plugin:files|remove"), nullptr);
  EXPECT_EQ(table.allowed_grants("plugin:files|remove"), nullptr);

  const PermissionEntry& home = table.manifests().at("files").permissions.at("allow-read-home");
  // Comparing an optional with a plain value also fails when the optional is empty, so no separate
  // has_value() check is needed for these three.
  EXPECT_EQ(home.description, "Reads text below the home folder.");
  EXPECT_EQ(home.platforms, (std::vector<std::string>{"linux", "windows"}));
  EXPECT_EQ(home.version, 2u);
  const auto& schema = table.manifests().at("files").global_scope_schema;
  ASSERT_TRUE(schema.has_value());
  EXPECT_EQ(schema->at("title"), "\"odd\" \\ \xC3\xA9");
}

}  // namespace
}  // namespace zk::access
