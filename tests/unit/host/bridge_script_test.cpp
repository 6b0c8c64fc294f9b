// The page's side of the command bridge as the host hands it to the engine, run in
// JavaScriptCore with a window that records what the page sends, and wired to the host core:
// which document a call says it comes from, and what happens when a request fails after its
// call ran.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <algorithm>
#include <string>

#include "glib_owner.hpp"
#include "harness.hpp"
#include "host/platform.hpp"

namespace zk::host::testing {
namespace {

using nlohmann::json;

// A window's global as far as the bridge touches it. What the page sends is kept in __sent:
// requests (with the functions that settle them) and messages.
std::string prelude() {
  return R"js(
    globalThis.window = globalThis;
    globalThis.top = globalThis;
    globalThis.__sent = [];
    function Headers(fields) {
      this.fields = {};
      for (const name in fields) this.fields[name.toLowerCase()] = fields[name];
    }
    Headers.prototype.get = function (name) {
      const value = this.fields[name.toLowerCase()];
      return value === undefined ? null : value;
    };
    function Response(headers, body) { this.h = new Headers(headers); this.body = body; }
    Object.defineProperty(Response.prototype, "headers", { get: function () { return this.h; } });
    Response.prototype.json = function () { return Promise.resolve(JSON.parse(this.body)); };
    Response.prototype.text = function () { return Promise.resolve(this.body); };
    Response.prototype.arrayBuffer = function () { return Promise.resolve(new ArrayBuffer(0)); };
    globalThis.Headers = Headers;
    globalThis.Response = Response;
    globalThis.fetch = function (url, init) {
      return new Promise(function (resolve, reject) {
        __sent.push({ kind: "request", url: url, headers: init.headers, body: init.body,
                      resolve: resolve, reject: reject });
      });
    };
    globalThis.webkit = { messageHandlers: { )js" +
         json(native_platform().origin.message_channel).dump() + R"js(: {
      postMessage: function (text) { __sent.push({ kind: "message", text: text }); }
    } } };
  )js";
}

class BridgeScript : public ::testing::Test {
 protected:
  void SetUp() override {
    access::TableData table;
    const access::CommandGrant local{std::nullopt, {"main"}, {}, access::LocalContext{}};
    for (const char* command : {"plugin:window|title", "plugin:window|internal_toggle_maximize"}) {
      table.allowed[command].push_back(local);
    }
    HarnessOptions options;
    options.table = std::move(table);
    h = make_harness(std::move(options));
    ASSERT_TRUE(h.open("main"));
    log = h.gui->log("main");
    log->state->title = "Orders";
    context = glib::Object<JSCContext>::adopt(jsc_context_new());
    run(prelude());
    ASSERT_FALSE(log->scripts.empty());
    run(log->scripts.front());  // the bridge, as handed to the engine
  }

  // Runs page script; the promise jobs it starts run before this returns.
  std::string run(const std::string& source) {
    auto value = glib::Object<JSCValue>::adopt(
        jsc_context_evaluate(context.get(), source.c_str(), static_cast<gssize>(source.size())));
    if (JSCException* e = jsc_context_get_exception(context.get())) {
      ADD_FAILURE() << "the script failed: " << jsc_exception_get_message(e) << "\n" << source;
      jsc_context_clear_exception(context.get());
      return {};
    }
    auto text = glib::Chars::adopt(jsc_value_to_string(value.get()));
    return text ? text.get() : "";
  }

  json sent() { return json::parse(run("JSON.stringify(__sent)")); }

  // The engine commits the page's document: the host's token reaches the page.
  void commit() { run(h.gui->host->document_started("main", std::string(kLocalOrigin) + "/")); }

  // Hands the page's request `i` to the host, as the engine does; the host's answer.
  BridgeResponse serve_request(std::size_t i) {
    const json request = sent().at(i);
    EngineCall call;
    call.method = "POST";
    const std::string url = request["url"];
    call.path = url.substr(native_platform().origin.bridge_url.size() - 1);
    for (const auto& [name, value] : request["headers"].items()) {
      call.headers.emplace_back(name, value);
    }
    call.headers.emplace_back("Origin", kLocalOrigin);  // the engine's own
    call.read = read_text([body = request["body"].get<std::string>()] { return body; });
    call.window_label = "main";
    return answer(std::move(call));
  }

  // Hands the page's message `i` to the host; the host's answer runs in the page.
  void serve_message(std::size_t i) {
    EngineCall call;
    call.transport = BridgeTransport::kMessage;
    call.read = read_text([text = sent().at(i).at("text").get<std::string>()] { return text; });
    call.window_label = "main";
    BridgeResponse response = answer(std::move(call));
    run(std::string(response.body.begin(), response.body.end()));
  }

  BridgeResponse answer(EngineCall call) {
    std::vector<BridgeResponse> answers;
    h.gui->host->bridge_call(
        std::move(call),
        EngineReply{[&answers](BridgeResponse r) { answers.push_back(std::move(r)); }, nullptr});
    EXPECT_EQ(answers.size(), 1u) << "the host answered " << answers.size() << " times";
    return answers.empty() ? BridgeResponse{} : std::move(answers.front());
  }

  // The engine delivers the host's answer to request `i`.
  void deliver(std::size_t i, const BridgeResponse& response) {
    json headers = json::object();
    for (const auto& [name, value] : response.headers) headers[name] = value;
    headers["content-type"] = response.content_type;
    run("__sent[" + std::to_string(i) + "].resolve(new Response(" + headers.dump() + ", " +
        json(std::string(response.body.begin(), response.body.end())).dump() + "))");
  }

  int toggles() const {
    return static_cast<int>(std::ranges::count(log->calls, "toggle_maximize"));
  }

  Harness h;
  std::shared_ptr<WindowLog> log;
  glib::Object<JSCContext> context;
};

TEST_F(BridgeScript, ACallWaitsForItsDocumentAndNamesIt) {
  run("__ZK__.invoke('plugin:window|title').then(function (v) { globalThis.title = v; })");
  EXPECT_EQ(sent(), json::array()) << "a call was sent before the page knew its document";
  commit();
  const json request = sent().at(0);
  EXPECT_EQ(request["kind"], "request");
  EXPECT_EQ(request["headers"]["Zk-Document"], h.app->documents().current("main")->token);
  deliver(0, serve_request(0));
  EXPECT_EQ(run("title"), "Orders");
}

TEST_F(BridgeScript, ACallWhoseRequestFailsAfterItRanRunsOnce) {
  commit();
  run("__ZK__.invoke('plugin:window|internal_toggle_maximize')"
      ".then(function () { globalThis.outcome = 'done'; },"
      "      function (e) { globalThis.outcome = 'failed: ' + e; })");
  const BridgeResponse lost = serve_request(0);
  EXPECT_EQ(lost.status, 200);
  EXPECT_EQ(toggles(), 1);
  // The request fails in the page although the host answered it: the page sends the call
  // again as a message, with the same ids.
  run("__sent[0].reject(new TypeError('Load failed'))");
  ASSERT_EQ(sent().size(), 2u);
  ASSERT_EQ(sent()[1]["kind"], "message");
  serve_message(1);
  EXPECT_EQ(toggles(), 1) << "the command ran twice";
  EXPECT_EQ(run("outcome"), "done");
}

}  // namespace
}  // namespace zk::host::testing
