// The page command bridge end to end inside the process: a page's call on either transport,
// as the engine hands it to the host, through the intake to the core services and back.
#include <gtest/gtest.h>

#include <thread>

#include "harness.hpp"

namespace zk::host::testing {
namespace {

using nlohmann::json;

// Every grant built here is for the window labelled main on local pages, so a remote origin needs
// a grant of its own.
access::CommandGrant local_grant() { return {std::nullopt, {"main"}, {}, access::LocalContext{}}; }

// The title command ends up with two grants, because push_back puts the remote one beside the
// local one. Every other command keeps a single local grant, which is what lets the tests tell a
// permitted remote call from a refused one.
access::TableData bridge_table() {
  access::TableData data;
  for (const char* command :
       {"title", "inner_size", "is_maximized", "theme", "scale_factor", "monitor_from_point",
        "available_monitors", "current_monitor", "cursor_position", "internal_toggle_maximize"}) {
    data.allowed[std::string("plugin:window|") + command].push_back(local_grant());
  }
  data.allowed["plugin:event|listen"].push_back(local_grant());
  // Remote pages of the dashboard may read the title, nothing else.
  data.allowed["plugin:window|title"].push_back(
      {std::nullopt, {"main"}, {}, access::RemoteContext("https://dash.example.com/*")});
  return data;
}

struct Answers {
  std::vector<BridgeResponse> responses;
  // The at() call throws when no such answer arrived, so a dropped call cannot be read as an empty
  // body.
  std::string text(std::size_t i = 0) const {
    const auto& body = responses.at(i).body;
    return {body.begin(), body.end()};
  }
};

// Percent-encodes what encodeURIComponent encodes among the characters commands use.
std::string encode(std::string_view command) {
  std::string out;
  for (char c : command) {
    // For example, plugin:window|title becomes plugin%3Awindow%7Ctitle; other characters pass
    // through unchanged.
    if (c == ':')
      out += "%3A";
    else if (c == '|')
      out += "%7C";
    else
      out += c;
  }
  return out;
}

// Calls go straight to the app's bridge, with the fixture filling in the origin and window label.
// Tests set what the window reports through log->state and the monitor fields, and read what was
// done to it from log->calls.
class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    HarnessOptions options;
    options.table = bridge_table();
    h = make_harness(std::move(options));
    // The window must exist before its log is looked up, since the fake GUI returns nullptr for a
    // label it never created.
    ASSERT_TRUE(h.open("main"));
    log = h.gui->log("main");
    log->state->title = "Orders";
    log->state->inner_size = {1600, 1200};
    log->state->maximized = true;
    log->state->theme = Theme::kDark;
    log->state->scale_factor = 2;
    log->monitors = {
        MonitorInfo{"Left", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1},
        MonitorInfo{std::nullopt, {{1920, 0}, {3840, 2160}}, {{1920, 0}, {3840, 2160}}, 2}};
    // This is an index into the list above, so 1 selects the unnamed monitor that starts at x =
    // 1920.
    log->current_monitor = 1;
    log->cursor = PixelPoint{12, 34};
    commit(std::string(kLocalOrigin) + "/");
  }

  // The engine commits a top-level document in the window; only it may use the message
  // channel, as the page at `url`.
  void commit(const std::string& url) {
    (void)h.gui->host->document_started("main", url);
    // The check guards the dereference below. The token is read again on each commit, so message()
    // and reply() speak for the latest document.
    ASSERT_TRUE(h.app->documents().current("main"));
    token = h.app->documents().current("main")->token;
  }

  // A call on the scheme transport carries its command in the path and its arguments as the JSON
  // body. Leaving out the key sends the app's real one, so only tests of a wrong key need to pass
  // it. The origin goes into both the header and the request field.
  Answers scheme(std::string_view command, const json& args, std::string key = {},
                 std::string origin = kLocalOrigin) {
    BridgeRequest r;
    r.method = "POST";
    r.path = "/" + encode(command);
    r.headers = {{"zk-invoke-key", key.empty() ? h.app->invoke_key() : key},
                 {"origin", origin},
                 {"zk-callback", "7"},
                 {"zk-error", "8"},
                 {"content-type", "application/json"}};
    std::string body = args.dump();
    r.body.assign(body.begin(), body.end());
    r.origin = origin;
    r.window_label = "main";
    return send(std::move(r));
  }

  // A call on the message transport packs everything into one JSON text. The error id is the
  // callback id plus one, so 7 pairs with 8 and 17 with 18, and a reply's id tells success from
  // failure. The document token comes from the last commit().
  Answers message(std::string_view command, const json& args, std::string key = {},
                  std::string origin = kLocalOrigin, int callback = 7) {
    json m{{"cmd", command},
           {"callback", callback},
           {"error", callback + 1},
           {"payload", args},
           {"options", {{"document", token}}},
           {"invokeKey", key.empty() ? h.app->invoke_key() : key}};
    return raw_message(m.dump(), std::move(origin));
  }

  // The text is sent exactly as given, which lets a test post something that is not a valid call,
  // or not JSON.
  Answers raw_message(const std::string& text, std::string origin = kLocalOrigin) {
    BridgeRequest r;
    r.method = "MESSAGE";
    r.body.assign(text.begin(), text.end());
    r.origin = std::move(origin);
    r.window_label = "main";
    return send(std::move(r));
  }

  // The callback writes to a local by reference, so this suits only calls that are answered before
  // bridge() returns. A dropped call leaves the list empty and a second answer would make its size
  // 2, which is why tests check the size first.
  Answers send(BridgeRequest request) {
    Answers answers;
    h.app->bridge(std::move(request),
                  [&answers](BridgeResponse r) { answers.responses.push_back(std::move(r)); });
    return answers;
  }

  // The reply script of the message transport for the window's document.
  std::string reply(int id, const std::string& value) const {
    // The value must already be JSON text, because it is pasted into the script as it is; a string
    // needs its own quotes, as in R"("Orders")". Dumping the token adds its quotes.
    return "window.__ZK_IPC_REPLY__(" + json(token).dump() + "," + std::to_string(id) + "," +
           value + ")";
  }
  // The start of every reply script to the callback `id`.
  std::string reply_to(int id) const {
    return "window.__ZK_IPC_REPLY__(" + json(token).dump() + "," + std::to_string(id) + ",";
  }

  Harness h;
  std::shared_ptr<WindowLog> log;
  std::string token;
};

// On this transport the body is the bare JSON value, and the Zk-Response header carries the
// outcome.
TEST_F(Bridge, SchemeCallWithTheKeyIsAnsweredByTheService) {
  auto a = scheme("plugin:window|title", json::object());
  ASSERT_EQ(a.responses.size(), 1u);
  const auto& r = a.responses[0];
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "application/json");
  EXPECT_EQ(r.headers.at("Zk-Response"), "ok");
  EXPECT_EQ(r.headers.at("Access-Control-Allow-Origin"), kLocalOrigin);
  EXPECT_EQ(a.text(), R"("Orders")");
}

// Success goes to the callback id, 7. The second call names a window that does not exist, so its
// message goes to the error id, 17 + 1 = 18.
TEST_F(Bridge, MessageCallWithTheKeyRunsTheSuccessCallback) {
  auto a = message("plugin:window|title", json::object());
  ASSERT_EQ(a.responses.size(), 1u);
  EXPECT_EQ(a.text(), reply(7, R"("Orders")"));
  // Another call (a page gives each call ids of its own).
  auto failed = message("plugin:window|title", json{{"label", "nosuch"}}, {}, kLocalOrigin, 17);
  ASSERT_EQ(failed.responses.size(), 1u);
  EXPECT_EQ(failed.text(), reply(18, R"("window not found")"));
}

// The wrong key is as long as the real one, so its content and not its length must cause the
// refusal. Such a call gets no answer at all, not even an error.
TEST_F(Bridge, AWrongKeyIsDroppedOnBothTransportsAndReachesNoWindow) {
  const std::string wrong(h.app->invoke_key().size(), 'x');
  EXPECT_TRUE(
      scheme("plugin:window|internal_toggle_maximize", json::object(), wrong).responses.empty());
  EXPECT_TRUE(
      message("plugin:window|internal_toggle_maximize", json::object(), wrong).responses.empty());
  EXPECT_TRUE(log->calls.empty()) << "a call without the key acted on the window";
  // Repeating the command with the real key shows that the empty log above was due to the key, not
  // to a missing grant.
  auto right = scheme("plugin:window|internal_toggle_maximize", json::object());
  ASSERT_EQ(right.responses.size(), 1u);
  EXPECT_EQ(log->calls, std::vector<std::string>{"toggle_maximize"});
}

// A command without a matching grant is still answered, with Zk-Response set to error, unlike a
// call with a wrong key.
TEST_F(Bridge, ARemotePageGetsOnlyWhatItIsGranted) {
  auto title = scheme("plugin:window|title", json::object(), {}, "https://dash.example.com");
  ASSERT_EQ(title.responses.size(), 1u);
  EXPECT_EQ(title.responses[0].headers.at("Zk-Response"), "ok");
  auto toggle = scheme("plugin:window|internal_toggle_maximize", json::object(), {},
                       "https://dash.example.com");
  ASSERT_EQ(toggle.responses.size(), 1u);
  EXPECT_EQ(toggle.responses[0].headers.at("Zk-Response"), "error");
  // On the message channel the caller is the window's document, whatever the request says.
  commit("https://evil.example.org/");
  // The request claims the local origin, but the committed document is a page without any grant,
  // so the reply goes to the error id 8.
  auto elsewhere = message("plugin:window|title", json::object(), {}, kLocalOrigin);
  ASSERT_EQ(elsewhere.responses.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(elsewhere.text().rfind(reply_to(8), 0), 0u) << elsewhere.text();
  EXPECT_TRUE(log->calls.empty());
}

// The GET is refused with status 405. The two bad messages give no callback ids to reply to, and
// each is answered by a script that starts with console.error( instead.
TEST_F(Bridge, MalformedRequestsAreRefusedWithoutReachingAService) {
  BridgeRequest get;
  get.method = "GET";
  get.origin = kLocalOrigin;
  get.window_label = "main";
  auto a = send(std::move(get));
  ASSERT_EQ(a.responses.size(), 1u);
  EXPECT_EQ(a.responses[0].status, 405);

  auto b = raw_message(R"({"cmd":"plugin:window|internal_toggle_maximize"})");
  ASSERT_EQ(b.responses.size(), 1u);
  EXPECT_EQ(b.text().rfind("console.error(", 0), 0u) << b.text();
  auto c = raw_message("not json");
  ASSERT_EQ(c.responses.size(), 1u);
  EXPECT_EQ(c.text().rfind("console.error(", 0), 0u) << c.text();
  EXPECT_TRUE(log->calls.empty());
}

// The args and reply fields hold JSON text, and name becomes the suffix of the generated test's
// name.
struct FactCase {
  const char* name;
  const char* command;
  const char* args;
  const char* reply;  // JSON
};

// Bridge already derives from ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would add a second Test base.
class WindowFacts : public Bridge, public ::testing::WithParamInterface<FactCase> {};

// Both sides are parsed before comparing, so key order and spacing do not matter.
TEST_P(WindowFacts, AreShapedForThePage) {
  auto a = scheme(std::string("plugin:window|") + GetParam().command, json::parse(GetParam().args));
  ASSERT_EQ(a.responses.size(), 1u);
  EXPECT_EQ(json::parse(a.text()), json::parse(GetParam().reply));
}

// A monitor without a name is reported with a null name, and its size stays 3840 by 2160, not
// divided by the scale factor of 2.
constexpr const char* kSecondMonitor =
    R"({"name":null,"size":{"width":3840,"height":2160},"position":{"x":1920,"y":0},)"
    R"("workArea":{"position":{"x":1920,"y":0},"size":{"width":3840,"height":2160}},)"
    R"("scaleFactor":2.0})";

// The points probe the shared edge at x = 1920: 1919.5 still belongs to the left monitor, while
// 1920 is already on the second. A point at -1 lies on neither and gives null, as does 1e300,
// which no integer coordinate can hold. A missing y yields an error text, not null.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowFacts,
    ::testing::Values(
        FactCase{"InnerSize", "inner_size", "{}", R"({"width":1600,"height":1200})"},
        FactCase{"Maximized", "is_maximized", "{}", "true"},
        FactCase{"Theme", "theme", "{}", R"("dark")"},
        FactCase{"ScaleFactor", "scale_factor", "{}", "2.0"},
        FactCase{"CurrentMonitor", "current_monitor", "{}", kSecondMonitor},
        FactCase{"PointOnSecondMonitor", "monitor_from_point", R"({"x":1920,"y":5})",
                 kSecondMonitor},
        FactCase{"PointOnFirstMonitor", "monitor_from_point", R"({"x":1919.5,"y":0})",
                 R"({"name":"Left","size":{"width":1920,"height":1080},"position":{"x":0,"y":0},)"
                 R"("workArea":{"position":{"x":0,"y":0},"size":{"width":1920,"height":1040}},)"
                 R"("scaleFactor":1.0})"},
        FactCase{"PointOutside", "monitor_from_point", R"({"x":-1,"y":0})", "null"},
        FactCase{"PointFarOutside", "monitor_from_point", R"({"x":1e300,"y":1e300})", "null"},
        FactCase{"PointWithoutY", "monitor_from_point", R"({"x":1})",
                 R"("invalid args for command `monitor_from_point`")"},
        FactCase{"Cursor", "cursor_position", "{}", R"({"x":12,"y":34})"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Only the reported state is cleared here, so the call still succeeds and the page receives null
// rather than an error.
TEST_F(Bridge, AClosedWindowReportsNullFacts) {
  log->state.reset();
  auto a = scheme("plugin:window|title", json::object());
  ASSERT_EQ(a.responses.size(), 1u);
  EXPECT_EQ(a.responses[0].headers.at("Zk-Response"), "ok");
  EXPECT_EQ(a.text(), "null");
}

// The listener is registered with handler 42, and that number takes the callback's place in the
// script that delivers the event. The reply to the listen call itself goes to id 7.
TEST_F(Bridge, AnEventEmittedOnAnyThreadReachesThePageListenerOnTheLoop) {
  auto listened = message("plugin:event|listen", json{{"event", "order-paid"}, {"handler", 42}});
  ASSERT_EQ(listened.responses.size(), 1u);
  ASSERT_EQ(listened.text().rfind(reply_to(7), 0), 0u) << listened.text();
  // Joining first means the emit has finished when the log is checked, so an empty log shows that
  // delivery waits for the loop. The script runs only in run_pending().
  std::thread([&] { EXPECT_TRUE(h.app->events().emit("order-paid", json{{"id", 1}})); }).join();
  EXPECT_TRUE(log->calls.empty()) << "the page was reached from another thread";
  h.loop->run_pending();
  EXPECT_EQ(log->calls,
            std::vector<std::string>{"run_script " +
                                     reply(42, R"({"event":"order-paid","payload":{"id":1}})")});
}

}  // namespace
}  // namespace zk::host::testing
