// What the core derives from a platform's record (the local-origin rules, folders by name,
// the web engine's profile folders), and that the application runs on the record it is given.
#include "host/platform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "harness.hpp"

namespace zk::host::testing {
namespace {

// A platform whose pages load from a scheme of its own. Since local_scheme_is_web is false,
// "zkapp" becomes the fixed scheme of the rules and also one of the served schemes.
OriginFacts own_scheme_facts() {
  return OriginFacts{.local_scheme = "zkapp",
                     .local_host = "localhost",
                     .local_scheme_is_web = false,
                     .bridge_scheme = "ipc",
                     .bridge_url = "ipc://localhost/",
                     .message_channel = "zkipc"};
}

// A platform whose pages load over ordinary https. Each text differs from its counterpart in
// own_scheme_facts, so a value taken from the wrong record shows up in a comparison.
OriginFacts web_scheme_facts() {
  return OriginFacts{.local_scheme = "https",
                     .local_host = "app.localhost",
                     .local_scheme_is_web = true,
                     .bridge_scheme = "cmd",
                     .bridge_url = "cmd://localhost/",
                     .message_channel = "channel"};
}

// Parses the caller and classifies it against the rules. A caller that does not parse counts as
// not local but also records a failure, so a mistyped address cannot satisfy an EXPECT_FALSE
// unnoticed.
bool is_local(const access::LocalOriginRules& rules, const char* caller) {
  auto parsed = url::parse(caller);
  EXPECT_TRUE(parsed) << caller;
  return parsed && access::classify_caller(*parsed, rules).is_local();
}

TEST(LocalOriginRules, AnOwnSchemeIsTheOriginsSchemeAndServedBesideTheBridge) {
  const auto rules = local_origin_rules(own_scheme_facts());
  EXPECT_EQ(rules.scheme, std::optional<std::string>("zkapp"));
  EXPECT_EQ(rules.host, "localhost");
  // Vector equality also checks the order: the page scheme first, then the bridge scheme.
  EXPECT_EQ(rules.served_schemes, (std::vector<std::string>{"zkapp", "ipc"}));
  EXPECT_FALSE(rules.frontend);
  EXPECT_TRUE(is_local(rules, "zkapp://localhost/index.html"));
  // A served scheme can also appear as the label in front of "localhost": "ipc" is served, so
  // ipc.localhost is local.
  EXPECT_TRUE(is_local(rules, "zkapp://ipc.localhost/"));
  // The host matches here, but the scheme is fixed to "zkapp", so the host alone is not enough.
  EXPECT_FALSE(is_local(rules, "https://localhost/"));
}

TEST(LocalOriginRules, AWebSchemeFollowsTheCallerAndServesOnlyTheBridge) {
  const auto rules = local_origin_rules(web_scheme_facts());
  // With no fixed scheme, both the https and the http form of app.localhost are accepted below.
  EXPECT_EQ(rules.scheme, std::nullopt);
  EXPECT_EQ(rules.host, "app.localhost");
  EXPECT_EQ(rules.served_schemes, (std::vector<std::string>{"cmd"}));
  EXPECT_TRUE(is_local(rules, "https://app.localhost/"));
  EXPECT_TRUE(is_local(rules, "http://app.localhost/"));
  EXPECT_TRUE(is_local(rules, "https://cmd.localhost/"));
  // The page scheme is not among the served schemes here, so "https" as a label is an ordinary
  // remote host. The same holds for "ipc", which belongs to the other record.
  EXPECT_FALSE(is_local(rules, "https://https.localhost/"));
  EXPECT_FALSE(is_local(rules, "https://ipc.localhost/"));
}

TEST(LocalOriginRules, ThisPlatformsOwnPagesAreLocalAndItsBridgeUrlIsOnItsBridgeScheme) {
  // Uses the real record of the platform the test runs on, so the checks state relations between
  // its values instead of fixed texts.
  const OriginFacts facts = native_platform().origin;
  const auto rules = local_origin_rules(facts);
  EXPECT_TRUE(is_local(rules, (facts.local_scheme + "://" + facts.local_host + "/").c_str()));
  EXPECT_FALSE(is_local(rules, "https://dash.example.com/"));
  EXPECT_TRUE(facts.bridge_url.starts_with(facts.bridge_scheme + "://"));
  EXPECT_TRUE(facts.bridge_url.ends_with("/"));
  EXPECT_FALSE(facts.message_channel.empty());
}

// A platform whose folders are "<root>/<folder>", or an error for the folders in `missing`.
Platform folders_platform(char separator, std::vector<KnownFolder> missing = {}) {
  Platform platform;
  platform.path_separator = separator;
  // The list is captured by value because the function outlives this call and its parameter.
  platform.known_folder = [missing](KnownFolder folder) -> Result<std::string> {
    static const std::map<KnownFolder, std::string> kNames = {
        {KnownFolder::kHome, "home"},   {KnownFolder::kTemp, "temp"},
        {KnownFolder::kData, "data"},   {KnownFolder::kLocalData, "local"},
        {KnownFolder::kConfig, "conf"}, {KnownFolder::kCache, "cache"}};
    if (std::ranges::find(missing, folder) != missing.end()) {
      return fail("no " + kNames.at(folder) + " folder");
    }
    // The text contains no separator, so one found in a result was put there by the code under
    // test.
    return "root:" + kNames.at(folder);
  };
  return platform;
}

struct FolderCase {
  const char* name;
  const char* path;
};

class NamedFolders : public ::testing::TestWithParam<FolderCase> {};
TEST_P(NamedFolders, ArePlatformFoldersWithTheIdentifierForTheApplicationsOwn) {
  // The backslash is used on every host, which shows that the separator comes from the record:
  // "AppData" gives "root:data", then "\", then the identifier.
  auto dir = known_directory(folders_platform('\\'), GetParam().name, "com.example.app");
  ASSERT_TRUE(dir) << dir.error().message;
  EXPECT_EQ(*dir, GetParam().path);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, NamedFolders,
    ::testing::Values(FolderCase{"Home", "root:home"}, FolderCase{"Temp", "root:temp"},
                      FolderCase{"Data", "root:data"}, FolderCase{"LocalData", "root:local"},
                      FolderCase{"Config", "root:conf"}, FolderCase{"Cache", "root:cache"},
                      FolderCase{"AppData", "root:data\\com.example.app"},
                      FolderCase{"AppLocalData", "root:local\\com.example.app"},
                      FolderCase{"AppConfig", "root:conf\\com.example.app"},
                      FolderCase{"AppCache", "root:cache\\com.example.app"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(NamedFolders, OtherNamesAreRefusedWhateverTheirCase) {
  // Names must match exactly: another case, an empty name and a trailing space are all refused.
  for (const char* name : {"Downloads", "home", "APPDATA", "", "AppData "}) {
    auto dir = known_directory(folders_platform('/'), name, "id");
    ASSERT_FALSE(dir) << name;
    EXPECT_EQ(dir.error().message, "unknown directory \"" + std::string(name) + "\"");
  }
}

TEST(NamedFolders, APlatformFailureIsPassedOnAndNothingIsAppended) {
  auto dir = known_directory(folders_platform('/', {KnownFolder::kConfig}), "AppConfig", "id");
  ASSERT_FALSE(dir);
  // The whole message is compared, so an identifier joined to the error text would fail here.
  EXPECT_EQ(dir.error().message, "no conf folder");
}

TEST(ProfileDirs, AreTheLocalDataAndCacheFoldersNamedAfterTheApplication) {
  auto dirs = profile_dirs(folders_platform('/'), "com.example.app");
  ASSERT_TRUE(dirs) << dirs.error().message;
  EXPECT_EQ(dirs->data, "root:local/com.example.app");
  EXPECT_EQ(dirs->cache, "root:cache/com.example.app");
  // One missing folder fails the pair, even though the local data folder is available.
  auto missing = profile_dirs(folders_platform('/', {KnownFolder::kCache}), "com.example.app");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "no cache folder");
}

TEST(InjectedPlatform, TheApplicationUsesTheRecordItIsGiven) {
  HarnessOptions options;
  Platform folders = folders_platform('/');
  // Only these three members are replaced; the rest of the harness's platform stays as it was.
  options.platform.known_folder = folders.known_folder;
  options.platform.path_separator = folders.path_separator;
  options.platform.origin = web_scheme_facts();
  auto h = make_harness(std::move(options));
  ASSERT_TRUE(h.app);
  auto dir = h.app->known_directory("AppCache");
  ASSERT_TRUE(dir) << dir.error().message;
  EXPECT_EQ(*dir, "root:cache/com.example.seamtest");
  EXPECT_EQ(h.app->platform().origin.bridge_url, "cmd://localhost/");
  // The page's bridge is bound to the given transport.
  ASSERT_TRUE(h.open("main"));
  auto log = h.gui->log("main");
  ASSERT_TRUE(log);
  ASSERT_FALSE(log->scripts.empty());
  // The quotes are part of the search, so each value must appear as a complete quoted text in the
  // first script.
  EXPECT_NE(log->scripts[0].find("\"cmd://localhost/\""), std::string::npos);
  EXPECT_NE(log->scripts[0].find("\"channel\""), std::string::npos);
}

}  // namespace
}  // namespace zk::host::testing
