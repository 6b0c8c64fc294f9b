// The opener's page-command decisions: scope entries, deny before allow, program rules,
// "inAppBrowser", URL and path entries kept apart, refusal texts, and reveal planning.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "access/manifest_io.hpp"
#include "access/resolver.hpp"
#include "host/opener_service.hpp"

namespace zk::host::opener {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Paths match by this platform's file-name rules, as the opener service matches them.
const PathPatternMatcher kMatches = native_platform().path_pattern_matches;

// Paths as the platform writes them once normalized ("/" becomes "\\" on Windows), as text.
std::string text_of(const fs::path& path) {
  // u8string gives UTF-8 whatever the platform's own path encoding is.
  const std::u8string text = path.u8string();
  // The characters are copied one by one because a u8string does not convert to a std::string.
  return std::string(text.begin(), text.end());
}
// Works on the text alone, so the paths in the tables need not exist on the machine.
std::string native(const char* path) { return text_of(fs::path(path).lexically_normal()); }

// Takes a JSON array and returns its elements unread; collect_scope is what interprets them.
std::vector<json> entries(const char* text) { return json::parse(text).get<std::vector<json>>(); }

// Builds a scope the way the service does, from an access table, but with global entries only and
// no grants. If an entry cannot be read, the failure is recorded and an empty scope is returned,
// which refuses everything.
Scope scope_of(const char* allow, const char* deny) {
  access::TableData data;
  data.global_scopes["opener"] = access::Scope{entries(allow), entries(deny)};
  auto scope = collect_scope(access::AccessTable(std::move(data)), {}, "opener");
  EXPECT_TRUE(scope) << scope.error().message;
  return scope.value_or(Scope{});
}

// One scope for the whole decision table.
const Scope& table_scope() {
  static const Scope scope = scope_of(
      R"([{"url": "https://*"},
          {"url": "tel:*"},
          {"url": "https://tools.example/*", "app": "viewer"},
          {"url": "http://any.example/*", "app": true},
          {"url": "http://none.example/*", "app": false},
          {"url": "https://app.example/*", "app": "inAppBrowser"},
          {"path": "/home/u/*"},
          {"path": "/srv/*", "app": "viewer"}])",
      R"([{"url": "https://blocked.example/*"},
          {"url": "https://*.evil/*", "app": true},
          {"path": "/home/u/secret*"}])");
  return scope;
}

// One call and its outcome. Either opened is set and error is null, or opened is empty and error
// holds the text.
struct DecisionCase {
  const char* name;
  bool path_command;  // open_path rather than open_url
  // Kept as JSON text so that a row can also express missing, null and wrongly typed arguments.
  const char* args;
  // Either what open_target gets ...
  std::optional<OpenRequest> opened;
  // ... or the text the page gets.
  const char* error;
};

class OpenDecision : public testing::TestWithParam<DecisionCase> {};

TEST_P(OpenDecision, FollowsTheScope) {
  const DecisionCase& c = GetParam();
  const json args = json::parse(c.args);
  // Only the path decision takes a matcher, since paths follow the platform's file-name rules and
  // URLs do not.
  auto result = c.path_command ? decide_open_path(table_scope(), args, kMatches)
                               : decide_open_url(table_scope(), args);
  // Each branch asserts the outcome before reading it, because the value exists only on success
  // and the error only on failure.
  if (c.opened) {
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->target, c.opened->target);
    EXPECT_EQ(result->program, c.opened->program);
  } else {
    ASSERT_FALSE(result) << "opened " << result->target;
    // The page sees this text, so it is compared in full.
    EXPECT_EQ(result.error().message, c.error);
  }
}

// Shortens the rows that expect an opening; leaving the program out means the system's default
// one.
OpenRequest open(std::string target, std::optional<std::string> program = std::nullopt) {
  return OpenRequest{std::move(target), std::move(program)};
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenDecision,
    testing::Values(
        DecisionCase{"AllowedUrl", false, R"({"url": "https://a.example/x?q=1#f"})",
                     open("https://a.example/x?q=1#f"), nullptr},
        DecisionCase{"TelByItsEntry", false, R"({"url": "tel:+4930123"})", open("tel:+4930123"),
                     nullptr},
        DecisionCase{"NoEntryForMailto", false, R"({"url": "mailto:a@b.example"})", std::nullopt,
                     "Not allowed to open url mailto:a@b.example"},
        DecisionCase{"DenyWinsOverAllow", false, R"({"url": "https://blocked.example/p"})",
                     std::nullopt, "Not allowed to open url https://blocked.example/p"},
        DecisionCase{"DenyWithYesFlagWinsWithProgram", false,
                     R"({"url": "https://x.evil/p", "with": "viewer"})", std::nullopt,
                     "Not allowed to open url https://x.evil/p with viewer"},
        DecisionCase{"DenyWithYesFlagWinsWithoutProgram", false, R"({"url": "https://x.evil/p"})",
                     std::nullopt, "Not allowed to open url https://x.evil/p"},
        // The deny entry's default rule accepts only calls without a program, so it does not
        // match this call; the allow entry naming the program does.
        DecisionCase{"DenyDefaultRuleSkipsNamedProgram", false,
                     R"({"url": "https://blocked.example/p", "with": "viewer"})", std::nullopt,
                     "Not allowed to open url https://blocked.example/p with viewer"},
        DecisionCase{"NamedProgramAccepted", false,
                     R"({"url": "https://tools.example/x", "with": "viewer"})",
                     open("https://tools.example/x", "viewer"), nullptr},
        DecisionCase{"NamedProgramIsExact", false,
                     R"({"url": "https://tools.example/x", "with": "Viewer"})", std::nullopt,
                     "Not allowed to open url https://tools.example/x with Viewer"},
        DecisionCase{"DefaultRuleRefusesAProgram", false,
                     R"({"url": "https://a.example/x", "with": "viewer"})", std::nullopt,
                     "Not allowed to open url https://a.example/x with viewer"},
        DecisionCase{"YesFlagAcceptsAnyProgram", false,
                     R"({"url": "http://any.example/a", "with": "other"})",
                     open("http://any.example/a", "other"), nullptr},
        DecisionCase{"YesFlagAcceptsNoProgram", false, R"({"url": "http://any.example/a"})",
                     open("http://any.example/a"), nullptr},
        DecisionCase{"NoFlagAcceptsNothing", false, R"({"url": "http://none.example/a"})",
                     std::nullopt, "Not allowed to open url http://none.example/a"},
        // "inAppBrowser" is checked as sent, then dropped.
        DecisionCase{"InAppBrowserCheckedAsSent", false,
                     R"({"url": "https://a.example/x", "with": "inAppBrowser"})", std::nullopt,
                     "Not allowed to open url https://a.example/x with inAppBrowser"},
        DecisionCase{"InAppBrowserDroppedOnceAccepted", false,
                     R"({"url": "https://app.example/x", "with": "inAppBrowser"})",
                     open("https://app.example/x"), nullptr},
        DecisionCase{"NullProgramIsNoProgram", false,
                     R"({"url": "https://a.example/x", "with": null})", open("https://a.example/x"),
                     nullptr},
        DecisionCase{"UrlGlobIsCaseSensitive", false, R"({"url": "HTTPS://a.example/x"})",
                     std::nullopt, "Not allowed to open url HTTPS://a.example/x"},
        DecisionCase{"PathEntriesNeverMatchUrls", false, R"({"url": "/home/u/a.pdf"})",
                     std::nullopt, "Not allowed to open url /home/u/a.pdf"},
        DecisionCase{"AllowedPath", true, R"({"path": "/home/u/a.pdf"})",
                     open(native("/home/u/a.pdf")), nullptr},
        DecisionCase{"PathDenyWins", true, R"({"path": "/home/u/secret.key"})", std::nullopt,
                     "Not allowed to open path /home/u/secret.key"},
        DecisionCase{"PathStarStaysInItsFolder", true, R"({"path": "/home/u/a/b.pdf"})",
                     std::nullopt, "Not allowed to open path /home/u/a/b.pdf"},
        DecisionCase{"DotDotCannotLeaveTheFolder", true,
                     R"({"path": "/home/u/x/../../../etc/passwd"})", std::nullopt,
                     "Not allowed to open path /home/u/x/../../../etc/passwd"},
        DecisionCase{"DotDotCannotDodgeTheDeny", true, R"({"path": "/home/u/d/../secret.key"})",
                     std::nullopt, "Not allowed to open path /home/u/d/../secret.key"},
        DecisionCase{"OpensThePathItMatched", true, R"({"path": "/home/u/./a.pdf"})",
                     open(native("/home/u/a.pdf")), nullptr},
        DecisionCase{"PathProgramRule", true, R"({"path": "/srv/data", "with": "viewer"})",
                     open(native("/srv/data"), "viewer"), nullptr},
        DecisionCase{"PathDefaultRuleRefusesProgram", true,
                     R"({"path": "/home/u/a.pdf", "with": "inAppBrowser"})", std::nullopt,
                     "Not allowed to open path /home/u/a.pdf with inAppBrowser"},
        DecisionCase{"PathNeedsTheProgramItsEntryNames", true, R"({"path": "/srv/data"})",
                     std::nullopt, "Not allowed to open path /srv/data"},
        DecisionCase{"UrlEntriesNeverMatchPaths", true, R"({"path": "https://a.example/x"})",
                     std::nullopt, "Not allowed to open path https://a.example/x"},
        DecisionCase{"ArgumentsNotAnObject", false, "null", std::nullopt,
                     "the arguments must be a JSON object"},
        DecisionCase{"MissingUrl", false, "{}", std::nullopt, "missing argument \"url\""},
        DecisionCase{"UrlNotText", false, R"({"url": 5})", std::nullopt,
                     "invalid argument \"url\": expected text"},
        DecisionCase{"ProgramNotText", false, R"({"url": "https://a.example/", "with": true})",
                     std::nullopt, "invalid argument \"with\": expected text"},
        DecisionCase{"MissingPath", true, R"({"url": "/home/u/a.pdf"})", std::nullopt,
                     "missing argument \"path\""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(OpenDecisionEmptyScope, RefusesEverything) {
  // A scope without entries allows nothing, so access has to be granted explicitly.
  const Scope empty;
  auto url = decide_open_url(empty, json{{"url", "https://a.example/"}});
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().message, "Not allowed to open url https://a.example/");
  // The program appears in the refusal even though no entry was there to check it.
  auto path = decide_open_path(empty, json{{"path", "/tmp"}, {"with", "x"}}, kMatches);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message, "Not allowed to open path /tmp with x");
}

// One program rule, one requested program, and whether they fit. An empty program means that the
// call named none.
struct RuleCase {
  const char* rule;  // the "app" member's JSON, or "" for none
  std::optional<std::string> program;
  bool accepts;
};

class ProgramRuleTable : public testing::TestWithParam<RuleCase> {};

TEST_P(ProgramRuleTable, Accepts) {
  const RuleCase& c = GetParam();
  // The pattern is only there to make the entry readable; program_accepts looks at the program
  // rule alone.
  json raw = {{"url", "*"}};
  // Tests the first character, which is the terminator for "". The member is then left out
  // altogether, which keeps that case apart from an explicit null.
  if (*c.rule) raw["app"] = json::parse(c.rule);
  auto entry = read_scope_entry(raw);
  ASSERT_TRUE(entry) << entry.error().message;
  EXPECT_EQ(program_accepts(entry->program, c.program), c.accepts)
      << "rule " << c.rule << " program " << c.program.value_or("(none)");
}

// No rule and null behave alike and accept only calls without a program. True accepts both kinds
// of call and false neither. A text demands exactly that program, so "viewer" refuses "viewer2" as
// well as a call that names none; even an empty text is compared like any other.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgramRuleTable,
    testing::Values(RuleCase{"", std::nullopt, true}, RuleCase{"", "viewer", false},
                    RuleCase{"null", std::nullopt, true}, RuleCase{"null", "viewer", false},
                    RuleCase{"true", std::nullopt, true}, RuleCase{"true", "viewer", true},
                    RuleCase{"false", std::nullopt, false}, RuleCase{"false", "viewer", false},
                    RuleCase{R"("viewer")", "viewer", true},
                    RuleCase{R"("viewer")", std::nullopt, false},
                    RuleCase{R"("viewer")", "viewer2", false}, RuleCase{R"("")", "", true}));

TEST(ScopeEntry, ReadsUrlAndPathEntries) {
  auto url = read_scope_entry(json::parse(R"({"url": "tel:*"})"));
  ASSERT_TRUE(url);
  // An entry without "app" gets the default rule rather than one that accepts every program.
  EXPECT_EQ(*url, (ScopeEntry{ScopeEntry::Kind::kUrl, "tel:*", DefaultProgram{}}));
  auto path = read_scope_entry(json::parse(R"({"path": "/srv/*", "app": "viewer"})"));
  ASSERT_TRUE(path);
  // A text in "app" is kept as the required program name.
  EXPECT_EQ(*path, (ScopeEntry{ScopeEntry::Kind::kPath, "/srv/*", std::string("viewer")}));
}

TEST(ScopeEntry, RefusesWhatItCannotRead) {
  // In turn: no object, neither kind of target, both kinds at once, a pattern that is not text, a
  // program rule of two wrong types, and an unknown member. Refusing the last one means a
  // misspelled "app" cannot quietly turn into the default rule.
  for (const char* text : {R"("https://*")", R"({})", R"({"url": "a", "path": "b"})",
                           R"({"url": 3})", R"({"url": "a", "app": 1})",
                           R"({"url": "a", "app": ["x"]})", R"({"url": "a", "program": "x"})"}) {
    EXPECT_FALSE(read_scope_entry(json::parse(text))) << text;
  }
}

TEST(CollectScope, CommandScopesOfTheGrantsThenTheGlobalScope) {
  access::TableData data;
  // The key is the scope id that a grant refers to. This scope has both lists filled, to show that
  // they are collected separately.
  data.command_scopes[4] = {entries(R"([{"url": "https://four/*"}])"),
                            entries(R"([{"path": "/four"}])")};
  data.command_scopes[7] = {entries(R"([{"url": "https://seven/*"}])"), {}};
  // No grant below carries the id 9, so this entry must not show up in the result.
  data.command_scopes[9] = {entries(R"([{"url": "https://not-granted/*"}])"), {}};
  data.global_scopes["opener"] = {entries(R"([{"url": "mailto:*"}])"),
                                  entries(R"([{"url": "mailto:x@*"}])")};
  // Belongs to another service and must stay out as well, since only the "opener" key is asked
  // for.
  data.global_scopes["other"] = {entries(R"([{"url": "https://other/*"}])"), {}};
  const access::AccessTable table(std::move(data));
  // Grants may come without a scope id; the one in the middle must be passed over without ending
  // the collection.
  std::vector<access::CommandGrant> grants(3);
  grants[0].scope_id = 4;
  grants[2].scope_id = 7;  // grants[1] carries no scope
  auto scope = collect_scope(table, grants, "opener");
  ASSERT_TRUE(scope) << scope.error().message;
  std::vector<std::string> allow, deny;
  // The patterns are enough here, as each one is different and tells which scope it came from.
  for (const auto& e : scope->allow) allow.push_back(e.pattern);
  for (const auto& e : scope->deny) deny.push_back(e.pattern);
  // The order is that of the grants, 4 and then 7, followed by the global scope.
  EXPECT_EQ(allow, (std::vector<std::string>{"https://four/*", "https://seven/*", "mailto:*"}));
  EXPECT_EQ(deny, (std::vector<std::string>{"/four", "mailto:x@*"}));
}

TEST(CollectScope, AnUnreadableEntryFailsTheCall) {
  access::TableData data;
  data.global_scopes["opener"] = {entries(R"([{"url": "https://*"}])"),
                                  entries(R"([{"uri": "https://blocked/*"}])")};
  EXPECT_FALSE(collect_scope(access::AccessTable(std::move(data)), {}, "opener"));
}

// The whole path from the product's manifests: a capability granting the opener's default set
// puts "allow-default-urls" into the service's global scope.
TEST(CollectScope, OpenerDefaultSetFromTheManifests) {
  // The folder is a macro set by the build, so the test reads real manifests and depends on their
  // content.
  auto manifests = access::load_manifests(ZK_MANIFESTS_DIR);
  ASSERT_TRUE(manifests) << manifests.error().message;
  // Grants the default set to local pages in the window "main", and nothing else.
  access::Capability capability;
  capability.identifier = "opener-test";
  capability.window_patterns = {"main"};
  capability.local = true;
  capability.permissions = {"opener:default"};
  // The manifests are moved into the resolver and not used again.
  auto resolved = access::resolve(std::move(*manifests), {capability});
  ASSERT_TRUE(resolved) << resolved.error().message;
  const access::AccessTable table(std::move(*resolved));
  const auto* grants = table.allowed_grants("plugin:opener|open_url");
  // A null pointer means that no capability allows the command; it has to be ruled out before the
  // grants are dereferenced below.
  ASSERT_NE(grants, nullptr);
  // The default set covers opening URLs but does not grant the command for paths.
  EXPECT_EQ(table.allowed_grants("plugin:opener|open_path"), nullptr);
  auto scope = collect_scope(table, *grants, "opener");
  ASSERT_TRUE(scope) << scope.error().message;
  for (const char* url :
       {"https://a.example/x", "http://a.example/", "mailto:a@b.example", "tel:+4930123"}) {
    auto decision = decide_open_url(*scope, json{{"url", url}});
    ASSERT_TRUE(decision) << url << ": " << decision.error().message;
    // The URL is passed on unchanged and without a program.
    EXPECT_EQ(*decision, (OpenRequest{url, std::nullopt}));
  }
  // Schemes outside the default set are refused because no allow entry matches them; the refusal
  // has the same wording as any other.
  for (const char* url : {"file:///etc/passwd", "ftp://a.example/", "javascript:alert(1)"}) {
    auto decision = decide_open_url(*scope, json{{"url", url}});
    ASSERT_FALSE(decision) << url;
    EXPECT_EQ(decision.error().message, std::string("Not allowed to open url ") + url);
  }
  // Asks the decision directly, past the missing grant: the default scope has no entry that allows
  // this path either.
  auto path = decide_open_path(*scope, json{{"path", "/tmp"}}, kMatches);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message, "Not allowed to open path /tmp");
}

TEST(RefusalText, NamesTheTargetAndTheProgramWhenGiven) {
  EXPECT_EQ(url_refusal_text("https://a/", std::nullopt), "Not allowed to open url https://a/");
  EXPECT_EQ(url_refusal_text("https://a/", "viewer"),
            "Not allowed to open url https://a/ with viewer");
  // The target is inserted as it is, without quotes, even if it contains a space.
  EXPECT_EQ(path_refusal_text("/a b", std::nullopt), "Not allowed to open path /a b");
  EXPECT_EQ(path_refusal_text("/a b", "viewer"), "Not allowed to open path /a b with viewer");
}

// Reveal planning in a private folder of real files.
class Reveal : public testing::Test {
 protected:
  void SetUp() override {
    // The random number keeps test runs that share the temporary folder apart.
    root_ = fs::temp_directory_path() / ("zk-opener-" + std::to_string(std::random_device{}()));
    // create_directory returns false for a folder that is already there, so the test body does not
    // run among files it did not make.
    ASSERT_TRUE(fs::create_directory(root_)) << "the test folder exists already";
    fs::create_directories(root_ / "a" / "sub");
    fs::create_directories(root_ / "b");
    // Each stream is a temporary that closes at once, so the files are complete before a test
    // looks at them.
    for (const char* f : {"a/1.txt", "a/2.txt", "b/3.txt"}) std::ofstream(root_ / f) << "x";
  }
  void TearDown() override { fs::remove_all(root_); }
  // Gives the absolute, normalized text of a path in the test folder, the same form that a plan
  // contains, so both can be compared directly.
  std::string at(const char* relative) const {
    return text_of((root_ / relative).lexically_normal());
  }

  fs::path root_;
};

TEST_F(Reveal, GroupsPathsThenPathByParentInFirstSeenOrder) {
  // "a/sub" is a folder, but it is treated like a file: it is an item to show inside its parent
  // "a".
  json args = {{"paths", {at("a/1.txt"), at("b/3.txt"), at("a/sub")}}, {"path", at("a/2.txt")}};
  auto plan = plan_reveal(args);
  ASSERT_TRUE(plan) << plan.error().message;
  // The entries of "paths" come first and "path" last. "a/2.txt" therefore ends the list of folder
  // "a", which keeps its first place although "b" was seen in between.
  EXPECT_EQ(*plan,
            (std::vector<RevealFolder>{{at("a"), {at("a/1.txt"), at("a/sub"), at("a/2.txt")}},
                                       {at("b"), {at("b/3.txt")}}}));
}

TEST_F(Reveal, MakesPathsAbsoluteAndTidy) {
  // The current folder belongs to the whole process, so it is remembered and put back for the
  // tests that follow.
  const fs::path before = fs::current_path();
  fs::current_path(root_);
  // Two relative paths, one of them with detours, and an absolute one with a trailing separator.
  // The separator must be dropped, otherwise the parent of "a/sub/" would come out as "a/sub"
  // itself.
  auto plan = plan_reveal(json{{"paths", {"a/1.txt", "./b/../b/3.txt", at("a/sub/")}}});
  // Restored before the assertions, because a failing ASSERT leaves the function at once.
  fs::current_path(before);
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(*plan, (std::vector<RevealFolder>{{at("a"), {at("a/1.txt"), at("a/sub")}},
                                              {at("b"), {at("b/3.txt")}}}));
}

TEST_F(Reveal, NothingToRevealIsNoFolder) {
  // Absent, null and empty all mean the same: success with an empty plan, not an error.
  for (const char* text : {"{}", R"({"paths": [], "path": null})", R"({"paths": null})"}) {
    auto plan = plan_reveal(json::parse(text));
    ASSERT_TRUE(plan) << text << ": " << plan.error().message;
    EXPECT_TRUE(plan->empty()) << text;
  }
}

TEST_F(Reveal, Errors) {
  // The arguments are JSON values here, so that the rows can contain the real paths of the test
  // folder.
  struct ErrorCase {
    json args;
    std::string error;
  };
  // The root of the file system ("/", or the current drive's root on Windows).
  const std::string root = text_of(fs::absolute("/").lexically_normal());
  // One bad path fails the whole request, even if a good one precedes it. An empty text counts as
  // a path that does not exist. The root exists but has no folder to show it in, so it has its own
  // message. A single text for "paths" is not taken as a list of one, and a null in place of the
  // arguments is refused before any member is read.
  const std::vector<ErrorCase> cases = {
      {{{"path", at("missing")}}, "path doesn't exist"},
      {{{"paths", {at("a/1.txt"), at("a/missing")}}}, "path doesn't exist"},
      {{{"path", ""}}, "path doesn't exist"},
      {{{"path", "/"}}, "Path doesn't have a parent: " + root},
      {{{"paths", {at("a/1.txt"), "/"}}}, "Path doesn't have a parent: " + root},
      // Every path must exist before anything is grouped.
      {{{"paths", {"/", at("missing")}}}, "path doesn't exist"},
      {{{"paths", at("a/1.txt")}}, "invalid argument \"paths\": expected a list of texts"},
      {{{"paths", {1}}}, "invalid argument \"paths\": expected a list of texts"},
      {{{"path", 1}}, "invalid argument \"path\": expected text"},
      {nullptr, "the arguments must be a JSON object"},
  };
  for (const auto& c : cases) {
    auto plan = plan_reveal(c.args);
    // The arguments are printed on failure, since the rows have no names.
    ASSERT_FALSE(plan) << c.args.dump();
    EXPECT_EQ(plan.error().message, c.error) << c.args.dump();
  }
}

}  // namespace
}  // namespace zk::host::opener
