// The call-intake decision: caller classification, the invoke key, authorization, the split
// of the command, whether the authorization applies, and the reply texts.

#include "access/intake.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "base/url.hpp"

namespace zk::access {
namespace {

// Builds caller URLs, keys, labels and commands, runs them through classify_caller and
// decide_intake, and compares the outcome with expectations written as data. Origin cases pair a
// URL with a local or remote verdict under a rule set; decision cases become an IntakeRequest, and
// expect_decision checks which alternative came back and what it carries. The product cases share
// one table built on first use, while the authorization tests fill a TableData by hand and send it
// through call. own_scheme_rules also feeds the decision tests, so changing it moves the border
// between local and remote there too.
constexpr std::string_view kKey = "0123456789abcdefghij";
// As long as kKey, so a check of the length alone cannot tell them apart; the difference sits in
// the last of twenty characters, where a comparison of a mere prefix would miss it.
constexpr std::string_view kWrongKey = "0123456789abcdefghiJ";  // one character differs

// Reports a URL that does not parse as a test failure and still returns a value: the fatal ASSERT
// macros need a void function, so an empty Url is returned and the caller runs on with it.
url::Url parse(std::string_view text) {
  auto parsed = url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : url::Url{};
}

// ---- Caller classification -------------------------------------------------------------

struct OriginCase {
  const char* url;
  bool local;

  // GoogleTest finds this through argument-dependent lookup and shows a failing case by its URL;
  // without it the struct would be printed as raw bytes.
  friend void PrintTo(const OriginCase& c, std::ostream* os) { *os << c.url; }
};

// Pages on a scheme of the application's own ("zkapp://localhost"), the bridge on "ipc".
LocalOriginRules own_scheme_rules() {
  // The scheme is set, so the right host under http or https stays remote. A served scheme adds a
  // host of the form scheme.localhost: "ipc" makes ipc.localhost local under zkapp, but does not
  // make a URL local whose own scheme is ipc.
  return LocalOriginRules{.scheme = "zkapp",
                          .host = "localhost",
                          .served_schemes = {"zkapp", "ipc"},
                          .frontend = std::nullopt};
}

// Pages at "http(s)://zelkora.localhost", the bridge's scheme as "ipc.localhost".
LocalOriginRules web_scheme_rules() {
  // With no scheme given, http and https both pass, each on its default port. "zkapp" is not among
  // the served schemes here, so zkapp.localhost is remote, although it is local under
  // own_scheme_rules.
  return LocalOriginRules{.scheme = std::nullopt,
                          .host = "zelkora.localhost",
                          .served_schemes = {"ipc"},
                          .frontend = std::nullopt};
}

// Checks two results for one URL: the verdict, and that the origin carries the serialized form of
// the parsed URL. The second compares with href() rather than c.url because parsing may normalize
// the text, for instance by lower-casing an https host.
void expect_classified(const LocalOriginRules& rules, const OriginCase& c) {
  const url::Url caller = parse(c.url);
  const CallerOrigin origin = classify_caller(caller, rules);
  EXPECT_EQ(origin.is_local(), c.local) << c.url;
  EXPECT_EQ(origin.url, caller.href());
}

class OwnSchemeOrigins : public ::testing::TestWithParam<OriginCase> {};
TEST_P(OwnSchemeOrigins, Classify) { expect_classified(own_scheme_rules(), GetParam()); }
// Hosts are compared whole: text before or after the local host makes the page remote, unless it
// is the label of a served scheme. zkapp has no default port, so an explicit one such as 8080
// differs from the local origin, which has none.
INSTANTIATE_TEST_SUITE_P(
    Cases, OwnSchemeOrigins,
    ::testing::Values(
        OriginCase{"zkapp://localhost", true}, OriginCase{"zkapp://localhost/index.html?x#y", true},
        OriginCase{"zkapp://ipc.localhost/", true},  // a served scheme's host
        OriginCase{"zkapp://zkapp.localhost/", true},
        // Hosts that merely contain the local host are remote.
        OriginCase{"zkapp://localhost.evil.com", false}, OriginCase{"zkapp://evillocalhost", false},
        OriginCase{"zkapp://evil.localhost", false},
        OriginCase{"zkapp://ipc.localhost.evil.com", false},
        OriginCase{"zkapp://LOCALHOST", false},        // opaque hosts keep their case
        OriginCase{"zkapp://localhost:8080/", false},  // another port is another origin
        OriginCase{"zkapp://ipc.localhost:1/", false},
        // The right host under another scheme is remote.
        OriginCase{"http://localhost", false}, OriginCase{"https://localhost", false},
        OriginCase{"ipc://localhost", false}, OriginCase{"http://ipc.localhost", false},
        OriginCase{"https://zelkora.localhost", false},
        OriginCase{"https://dashboard.zelkora.com/", false},
        OriginCase{"zkapp:localhost", false},  // no host at all
        OriginCase{"file:///localhost", false}));

class WebSchemeOrigins : public ::testing::TestWithParam<OriginCase> {};
TEST_P(WebSchemeOrigins, Classify) { expect_classified(web_scheme_rules(), GetParam()); }
// 443 is the default port of https and is dropped in parsing, so that case equals the origin
// without a port. 80 is the default of http, not of https, and makes an https page remote. The ftp
// and file cases show that leaving the scheme unset does not admit every scheme.
INSTANTIATE_TEST_SUITE_P(Cases, WebSchemeOrigins,
                         ::testing::Values(OriginCase{"https://zelkora.localhost/", true},
                                           OriginCase{"http://zelkora.localhost/index.html", true},
                                           OriginCase{"https://ZELKORA.localhost/",
                                                      true},  // special hosts are lower-cased
                                           OriginCase{"http://ipc.localhost/", true},
                                           OriginCase{"https://ipc.localhost/", true},
                                           OriginCase{"https://zelkora.localhost:443/", true},
                                           // Other ports are not served by the application.
                                           OriginCase{"http://zelkora.localhost:8080/", false},
                                           OriginCase{"https://zelkora.localhost:80/", false},
                                           OriginCase{"https://ipc.localhost:8443/", false},
                                           OriginCase{"https://zelkora.localhost.evil.com", false},
                                           OriginCase{"https://evilzelkora.localhost", false},
                                           OriginCase{"https://sub.zelkora.localhost", false},
                                           OriginCase{"https://ipc.localhost.evil.com", false},
                                           OriginCase{"https://evilipc.localhost", false},
                                           OriginCase{"https://zkapp.localhost", false},
                                           OriginCase{"ftp://zelkora.localhost", false},
                                           OriginCase{"zkapp://localhost", false},
                                           OriginCase{"https://dashboard.zelkora.com", false},
                                           OriginCase{"file:///C:/zelkora.localhost", false}));

// A frontend is one exact origin. The first case matches scheme, host and port together; each of
// the others breaks one part: https without a port means 443 and not 5173, 5174 is another port,
// http is another scheme, and the last host merely begins with dev.test.
TEST(FrontendOrigin, SameSchemeHostAndPortIsLocal) {
  LocalOriginRules rules = own_scheme_rules();
  rules.frontend = LocalOriginRules::Frontend{"https", "dev.test", 5173};
  for (const OriginCase& c :
       {OriginCase{"https://dev.test:5173/app", true}, OriginCase{"https://dev.test/app", false},
        OriginCase{"https://dev.test:5174/app", false},
        OriginCase{"http://dev.test:5173/app", false},
        OriginCase{"https://dev.test.evil.com:5173/", false}}) {
    expect_classified(rules, c);
  }
}

// ---- The decision table on the product table --------------------------------------------

struct Expected {
  // Selects the alternative that the decision must hold, and with it the meaning of a and b.
  enum class Kind { kDrop, kRefuse, kDispatch, kDispatchApp } kind;
  std::string a;  // Refuse: text; Dispatch: service; DispatchApp: command
  std::string b;  // Dispatch: command
  // Number of grants the decision must carry; zero also fits a bare command that passed with no
  // grant behind it. Drop and Refuse do not look at it.
  std::size_t grants = 0;
};

Expected drop() { return {Expected::Kind::kDrop, "", ""}; }
// Spells the refusal out instead of calling not_allowed_text, so a change to that wording shows up
// in the refusing cases. The command goes in whole, with its "plugin:" prefix and any second bar.
Expected refuse(std::string command) {
  return {Expected::Kind::kRefuse, "Command " + command + " not allowed by ACL", ""};
}
// grants counts the rows that matched the caller, not the rows stored for the command: with one
// local and one remote row, a local caller still expects 1.
Expected dispatch(std::string service, std::string command, std::size_t grants) {
  return {Expected::Kind::kDispatch, std::move(service), std::move(command), grants};
}
// Leaves grants at zero, which fits a table without an application manifest. Where a bare command
// needs a grant, the expectation has to be written out with its count.
Expected dispatch_app(std::string command) { return {Expected::Kind::kDispatchApp, command, ""}; }

// Checks the alternative first and its contents after. A failed ASSERT returns from this function
// alone, before std::get could throw on the wrong alternative, and the calling test goes on to its
// next expectation. SCOPED_TRACE adds the context to each failure, since the failing check sits
// here for every caller.
void expect_decision(const IntakeDecision& decision, const Expected& expected,
                     const std::string& context) {
  SCOPED_TRACE(context);
  switch (expected.kind) {
    case Expected::Kind::kDrop: {
      ASSERT_TRUE(std::holds_alternative<Drop>(decision));
      const std::string& line = std::get<Drop>(decision).log_line;
      // The line must be the fixed text, must mention the invoke key in words, and must contain
      // neither the expected key nor the wrong one. Equality with the fixed text also covers the
      // short, empty and long keys, which are not searched for by value.
      EXPECT_EQ(line, invoke_key_mismatch_line());
      EXPECT_NE(line.find("invoke key"), std::string::npos);
      EXPECT_EQ(line.find(kKey), std::string::npos);
      EXPECT_EQ(line.find(kWrongKey), std::string::npos);
      break;
    }
    case Expected::Kind::kRefuse:
      ASSERT_TRUE(std::holds_alternative<Refuse>(decision));
      EXPECT_EQ(std::get<Refuse>(decision).text, expected.a);
      break;
    case Expected::Kind::kDispatch: {
      ASSERT_TRUE(std::holds_alternative<Dispatch>(decision));
      const Dispatch& d = std::get<Dispatch>(decision);
      EXPECT_EQ(d.service, expected.a);
      EXPECT_EQ(d.command, expected.b);
      EXPECT_EQ(d.grants.size(), expected.grants);
      break;
    }
    case Expected::Kind::kDispatchApp:
      ASSERT_TRUE(std::holds_alternative<DispatchApp>(decision));
      EXPECT_EQ(std::get<DispatchApp>(decision).command, expected.a);
      EXPECT_EQ(std::get<DispatchApp>(decision).grants.size(), expected.grants);
      break;
  }
}

struct IntakeCase {
  const char* name;
  const char* caller;
  // Key presented with the call. A view is enough because the cases point at string constants,
  // which live as long as the program.
  std::string_view key;
  // Serves as both the window and the webview label, so these cases cannot tell which of the two
  // matched; call takes them as separate arguments.
  const char* window;
  const char* command;
  Expected expected;

  friend void PrintTo(const IntakeCase& c, std::ostream* os) { *os << c.name; }
};

class ProductIntake : public ::testing::TestWithParam<IntakeCase> {
 protected:
  // Built on the first call and shared by the later ones; it is const, so one case cannot change
  // what the next one sees.
  static const AccessTable& table() {
    static const AccessTable t = generated_access_table();
    return t;
  }
};

TEST_P(ProductIntake, Decides) {
  const IntakeCase& c = GetParam();
  const url::Url caller = parse(c.caller);
  // The case's key travels inside the request, while kKey, passed separately, is the one expected.
  // Swapping them would still drop the wrong-key calls and hide the mistake.
  const IntakeDecision decision =
      decide_intake(IntakeRequest{c.command, c.key, caller, c.window, c.window}, kKey, table(),
                    own_scheme_rules());
  expect_decision(decision, c.expected, c.name);
}

// Local under own_scheme_rules, the rule set that both ProductIntake and call pass on.
constexpr const char* kLocal = "zkapp://localhost/index.html";
constexpr const char* kRemote = "https://dashboard.zelkora.com/orders";

// Wrong-key cases include calls that the right key would get refused, such as "plugin:window" from
// other; they expect Drop, so the key is judged ahead of authorization. A command is looked up
// whole: "plugin:window|title" is granted in main, yet "plugin:window|title|x" is refused. An
// unknown service gets the same refusal text as a known one without a grant. A bare command needs
// no grant from a local page on this table. Case names become test names, so they must be unique
// and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProductIntake,
    ::testing::Values(
        // A local page in the window main.
        IntakeCase{"LocalMainGranted", kLocal, kKey, "main", "plugin:window|title",
                   dispatch("window", "title", 1)},
        IntakeCase{"LocalMainBare", kLocal, kKey, "main", "frobnicate", dispatch_app("frobnicate")},
        IntakeCase{"LocalMainUnknownService", kLocal, kKey, "main", "plugin:nosuch|title",
                   refuse("plugin:nosuch|title")},
        IntakeCase{"LocalMainNoBar", kLocal, kKey, "main", "plugin:window",
                   refuse("plugin:window")},
        IntakeCase{"LocalMainNotInDefaultSet", kLocal, kKey, "main", "plugin:window|set_title",
                   refuse("plugin:window|set_title")},
        IntakeCase{"LocalMainOpener", kLocal, kKey, "main", "plugin:opener|open_url",
                   refuse("plugin:opener|open_url")},
        IntakeCase{"LocalMainSecondBar", kLocal, kKey, "main", "plugin:window|title|x",
                   refuse("plugin:window|title|x")},
        // A local page in another window.
        IntakeCase{"LocalOtherGranted", kLocal, kKey, "other", "plugin:window|title",
                   refuse("plugin:window|title")},
        IntakeCase{"LocalMainLookalike", kLocal, kKey, "main2", "plugin:window|title",
                   refuse("plugin:window|title")},
        IntakeCase{"LocalOtherBare", kLocal, kKey, "other", "frobnicate",
                   dispatch_app("frobnicate")},
        IntakeCase{"LocalOtherUnknownService", kLocal, kKey, "other", "plugin:nosuch|title",
                   refuse("plugin:nosuch|title")},
        IntakeCase{"LocalOtherNoBar", kLocal, kKey, "other", "plugin:window",
                   refuse("plugin:window")},
        // The remote dashboard: every command is refused, in any window.
        IntakeCase{"RemoteMainGranted", kRemote, kKey, "main", "plugin:window|title",
                   refuse("plugin:window|title")},
        IntakeCase{"RemoteMainBare", kRemote, kKey, "main", "frobnicate", refuse("frobnicate")},
        IntakeCase{"RemoteMainUnknownService", kRemote, kKey, "main", "plugin:nosuch|title",
                   refuse("plugin:nosuch|title")},
        IntakeCase{"RemoteMainNoBar", kRemote, kKey, "main", "plugin:window",
                   refuse("plugin:window")},
        IntakeCase{"RemoteMainOpener", kRemote, kKey, "main", "plugin:opener|open_url",
                   refuse("plugin:opener|open_url")},
        IntakeCase{"RemoteMainEvent", kRemote, kKey, "main", "plugin:event|listen",
                   refuse("plugin:event|listen")},
        IntakeCase{"RemoteOtherGranted", kRemote, kKey, "other", "plugin:window|title",
                   refuse("plugin:window|title")},
        IntakeCase{"RemoteOtherBare", kRemote, kKey, "other", "frobnicate", refuse("frobnicate")},
        IntakeCase{"LookalikeHostIsRemote", "zkapp://localhost.evil.com/", kKey, "main",
                   "plugin:window|title", refuse("plugin:window|title")},
        // The bridge's own channel-data command is never refused.
        IntakeCase{"RemoteFetchChannelData", kRemote, kKey, "other", "__zk_fetch_channel_data",
                   dispatch_app("__zk_fetch_channel_data")},
        // A wrong key drops every call, whoever makes it.
        IntakeCase{"LocalMainWrongKey", kLocal, kWrongKey, "main", "plugin:window|title", drop()},
        IntakeCase{"LocalMainWrongKeyBare", kLocal, kWrongKey, "main", "frobnicate", drop()},
        IntakeCase{"LocalOtherWrongKey", kLocal, kWrongKey, "other", "plugin:window", drop()},
        IntakeCase{"RemoteMainWrongKey", kRemote, kWrongKey, "main", "plugin:nosuch|x", drop()},
        IntakeCase{"RemoteOtherWrongKey", kRemote, kWrongKey, "other", "frobnicate", drop()},
        IntakeCase{"ShortKey", kLocal, kKey.substr(0, 19), "main", "plugin:window|title", drop()},
        IntakeCase{"EmptyKey", kLocal, "", "main", "plugin:window|title", drop()},
        IntakeCase{"LongKey", kLocal, "0123456789abcdefghijk", "main", "plugin:window|title",
                   drop()}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- Authorization rules on tables made for the purpose -----------------------------------

CommandGrant grant(GrantContext context, std::vector<std::string> windows,
                   std::vector<std::string> webviews = {}) {
  // Windows and webviews are separate lists, and a match in either is enough: with no windows and
  // webviews {"side"}, the grant still applies through the webview label.
  return CommandGrant{std::nullopt, std::move(windows), std::move(webviews), std::move(context)};
}

// Sends the right key each time, so the outcome rests on the table, the caller, the command and
// the labels.
IntakeDecision call(const AccessTable& table, const char* caller, const char* command,
                    const char* window = "main", const char* webview = "main") {
  const url::Url url = parse(caller);
  return decide_intake(IntakeRequest{command, kKey, url, window, webview}, kKey, table,
                       own_scheme_rules());
}

// The grant is stored under the whole command, while the split passes on what lies between the
// first and the second bar: "plugin:svc|cmd|extra" needs a row of its own and arrives as service
// svc, command cmd. Without a bar, everything after the prefix is the service and the command is
// empty. Empty pieces are no error at this stage, as long as a grant exists.
TEST(IntakeAuthorization, SplitsAtTheFirstBarAndIgnoresASecond) {
  TableData data;
  data.allowed["plugin:svc|cmd|extra"].push_back(grant(LocalContext{}, {"main"}));
  data.allowed["plugin:svc"].push_back(grant(LocalContext{}, {"main"}));
  data.allowed["plugin:|"].push_back(grant(LocalContext{}, {"main"}));
  const AccessTable table(std::move(data));
  expect_decision(call(table, kLocal, "plugin:svc|cmd|extra"), dispatch("svc", "cmd", 1),
                  "two bars");
  expect_decision(call(table, kLocal, "plugin:svc"), dispatch("svc", "", 1), "no bar");
  expect_decision(call(table, kLocal, "plugin:|"), dispatch("", "", 1), "empty pieces");
}

TEST(IntakeAuthorization, RemoteGrantsMatchTheirUrlPatternAndALabel) {
  TableData data;
  data.allowed["plugin:w|x"].push_back(
      grant(RemoteContext("https://*.example.com/*"), {}, {"side"}));
  // The glob takes one digit after m, so m7 matches and main does not. The last call depends on
  // that: its webview label fits the remote row, but the caller is local, and the local row does
  // not fit main.
  data.allowed["plugin:w|x"].push_back(grant(LocalContext{}, {"m[0-9]"}));
  const AccessTable table(std::move(data));
  expect_decision(call(table, "https://a.example.com/p", "plugin:w|x", "main", "side"),
                  dispatch("w", "x", 1), "remote, webview label matches");
  // Swapping the labels must lose the grant, because a webview pattern is not compared with the
  // window label.
  expect_decision(call(table, "https://a.example.com/p", "plugin:w|x", "side", "main"),
                  refuse("plugin:w|x"), "remote, only the window is labelled side");
  expect_decision(call(table, "https://example.org/p", "plugin:w|x", "main", "side"),
                  refuse("plugin:w|x"), "remote, URL outside the pattern");
  expect_decision(call(table, kLocal, "plugin:w|x", "m7", "x"), dispatch("w", "x", 1),
                  "local, window glob");
  expect_decision(call(table, kLocal, "plugin:w|x", "main", "side"), refuse("plugin:w|x"),
                  "a remote grant does not cover a local caller");
}

TEST(IntakeAuthorization, ADenialForTheCallersContextRefusesWhateverTheLabels) {
  TableData data;
  data.allowed["plugin:w|x"].push_back(grant(RemoteContext("https://*"), {"*"}));
  data.allowed["plugin:w|x"].push_back(grant(LocalContext{}, {"*"}));
  // The denial lists the window nowhere while the call comes from main, and it still refuses: for
  // a denial the caller's context decides, not the labels. It also wins over the allowed remote
  // row, which matches the same page.
  data.denied["plugin:w|x"].push_back(grant(RemoteContext("https://evil.test/*"), {"nowhere"}));
  const AccessTable table(std::move(data));
  expect_decision(call(table, "https://evil.test/a", "plugin:w|x"), refuse("plugin:w|x"), "denied");
  // Both allowed rows accept any window, but one of them fits the caller's context, so the count
  // is 1 here and 1 for the local page below.
  expect_decision(call(table, "https://good.test/a", "plugin:w|x"), dispatch("w", "x", 1),
                  "other remote page");
  expect_decision(call(table, kLocal, "plugin:w|x"), dispatch("w", "x", 1),
                  "a remote denial does not touch local pages");
}

TEST(IntakeAuthorization, BareCommandsAreAuthorizedOnceAnApplicationManifestExists) {
  TableData data;
  // An empty manifest is enough: its presence under the application key puts bare commands under
  // the grant check. Without it a local "wave" would pass, as "frobnicate" does on the product
  // table.
  data.manifests[std::string(kApplicationManifestKey)] = ServiceManifest{};
  data.allowed["greet"].push_back(grant(LocalContext{}, {"main"}));
  const AccessTable table(std::move(data));
  ASSERT_TRUE(table.has_app_manifest());
  // Written out because dispatch_app would expect zero grants; here the matching row for greet
  // comes along with the decision.
  expect_decision(call(table, kLocal, "greet"), {Expected::Kind::kDispatchApp, "greet", "", 1},
                  "granted");
  expect_decision(call(table, kLocal, "wave"), refuse("wave"), "not granted");
}

// The first and the last text take the whole command, the middle one the service name alone.
// Callers see these strings, so they are compared in full, not by fragments.
TEST(ReplyTexts, AreTheFixedForms) {
  EXPECT_EQ(not_allowed_text("plugin:opener|open_url"),
            "Command plugin:opener|open_url not allowed by ACL");
  EXPECT_EQ(plugin_not_found_text("nosuch"), "plugin nosuch not found");
  EXPECT_EQ(command_not_found_text("frobnicate"), "Command frobnicate not found");
}

}  // namespace
}  // namespace zk::access
