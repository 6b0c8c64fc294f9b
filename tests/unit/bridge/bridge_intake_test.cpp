// The bridge's native intake with a fake responder and fake services: every request is
// answered as it should be (or not at all), none ends the process, and what is refused never
// reaches a service.

#include "host/bridge_intake.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "access/access_table.hpp"
#include "base/utf8.hpp"
#include "host/bridge_wire.hpp"
#include "host/platform.hpp"

namespace zk::host {
namespace {

using nlohmann::json;

// Twenty characters. The wrong keys in the cases below keep this length and differ in as little as
// the case of the last letter, so a comparison that ignores case or stops early would let them
// through.
constexpr std::string_view kKey = "0123456789abcdefghij";
// The origin that rules() describes as the application's own. The access table grants it
// window|title, while the same call from kRemote is refused, so the two constants give the cases
// both outcomes of the access check.
constexpr const char* kLocal = "zkapp://localhost";
constexpr const char* kRemote = "https://dashboard.zelkora.com";

// The services behind the intake: a few granted commands of the product table, each doing
// something a real service might.
struct FakeServices {
  // Counts every dispatch, also those that end in kNoService or kUnknownCommand. The tests read it
  // as "the access check let the call through", not as "a command did its work".
  int calls = 0;
  std::vector<std::string> commands;
  // It holds a copy of the responder, so a test can answer after dispatch() has returned, or
  // answer twice.
  std::optional<Responder> kept;  // a reply kept for later
  std::vector<std::uint8_t> last_raw;

  // The intake has already split the command when it gets here: "plugin:window|title" arrives as
  // the service "window" and the command "title". The names compared below are therefore bare.
  BridgeIntake::Dispatched dispatch(std::string_view service, PageCall& call, Responder& respond) {
    ++calls;
    commands.push_back(std::string(service) + "|" + call.command);
    // Stands for a granted command whose plugin has no service behind it. Nothing is answered
    // here; the intake itself must write the refusal "plugin menu not found".
    if (service == "menu") return BridgeIntake::Dispatched::kNoService;
    if (call.command == "title") {
      respond(PageReply::success("Fake title"));
    } else if (call.command == "theme") {
      // The literal is in two parts because a hex escape takes in all the hex digits after it:
      // "\xffb" would be read as one escape, too large for a char. The page should get "a", U+FFFD
      // and "b".
      respond(
          PageReply::success("a\xff"
                             "b"));  // text from the system that is not UTF-8
    } else if (call.command == "scale_factor") {
      // Leaves dispatch() before anything was answered. The intake must catch it, write one log
      // line and answer with a general text; the exception's own text is not in the expected
      // reply.
      throw std::runtime_error("service fault");
    } else if (call.command == "is_maximized") {
      // nlohmann::json::parse throws on malformed text by default, so the reply on the next line
      // is not reached. This is a library exception type rather than the std::runtime_error above.
      json broken = json::parse("{");  // a library that throws
      respond(PageReply::success(broken));
    } else if (call.command == "inner_size") {
      // The raw bytes are kept for comparison and their count is the reply, so one call shows both
      // that the body arrived unchanged and how long it was.
      last_raw = call.raw;
      respond(PageReply::success(call.raw.size()));
    } else if (call.command == "outer_size") {
      // Returns kHandled below without having answered. Handled therefore means that the service
      // took the call, and the reply may come at any later time through the kept copy.
      kept = respond;
    } else if (call.command == "current_monitor") {
      // 71,680 bytes, more than the intake keeps for a repeated call. The first caller still gets
      // its answer; the repeat is told that the reply was too large to send again.
      respond(PageReply::success(std::string(70 * 1024, 'm')));  // a large reply
    } else if (call.command == "is_focused") {
      // 0xC3 opens a two-byte UTF-8 sequence, but "(" cannot continue it. The expected text
      // replaces the lone lead byte with U+FFFD and keeps the bracket, so a failure text is
      // repaired just as a success value is.
      respond(PageReply::failure("not \xc3("));
    } else {
      // Reached by is_visible, which the access table grants but this service does not know. The
      // responder is left unused, and the intake writes "Command is_visible not found".
      return BridgeIntake::Dispatched::kUnknownCommand;
    }
    return BridgeIntake::Dispatched::kHandled;
  }
};

// One intake over the product's access table, with a window "main" showing `document`.
struct Harness {
  FakeServices services;
  // What the window shows at the moment the intake asks. A test replaces it to move the window to
  // another document, or sets it to nothing for a window that has no document yet.
  std::optional<DocumentInfo> document = DocumentInfo{"tok1", "zkapp://localhost/index.html"};
  std::vector<std::string> log;
  // In the order of the answers, which need not be the order in which the requests were sent. An
  // empty list means that the intake stayed silent.
  std::vector<BridgeResponse> responses;
  // Declared last, so it is built after the members its hooks use and destroyed before them. The
  // hooks hold this Harness by address, so it must stay where it was made.
  BridgeIntake intake;

  static const access::AccessTable& table() {
    // Built on first use and shared by all tests of the process. It is the product's own table, so
    // the grants that the cases rely on change when the product's access files change.
    static const access::AccessTable t = access::generated_access_table();
    return t;
  }

  Harness()
      : intake(kKey, table(), rules(),
               BridgeIntake::Hooks{[this](std::string_view label) -> std::optional<DocumentInfo> {
                                     // Only "main" has a document. A call from a window with
                                     // another label cannot match a document token, even one that
                                     // is valid for "main".
                                     if (label != "main") return std::nullopt;
                                     return document;
                                   },
                                   [this](std::string_view s, PageCall& c, Responder& r) {
                                     return services.dispatch(s, c, r);
                                   },
                                   [this](std::string_view line) { log.emplace_back(line); }}) {}

  // Pages on the application's own scheme at zkapp://localhost, the bridge on ipc.
  static access::LocalOriginRules rules() {
    // The local pages have a scheme of their own instead of a web address. An https page on the
    // host "localhost" is therefore not local, which the case FrameOfLocalPageIsItsOwnOrigin
    // relies on.
    return local_origin_rules(OriginFacts{.local_scheme = "zkapp",
                                          .local_host = "localhost",
                                          .local_scheme_is_web = false,
                                          .bridge_scheme = "ipc",
                                          .bridge_url = "ipc://localhost/",
                                          .message_channel = "zkipc"});
  }

  // Hands the request to the intake with a callback that appends each response. The callback may
  // run during this call, later when a kept responder is used, or not at all.
  void send(BridgeRequest request) {
    intake.handle(std::move(request),
                  [this](BridgeResponse response) { responses.push_back(std::move(response)); });
  }
};

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// ---- Scheme transport -------------------------------------------------------------------

BridgeRequest scheme_request(std::string command_path = "/plugin%3Awindow%7Ctitle") {
  // A request that passes every check when sent unchanged: each case then alters one thing, so its
  // answer can be put down to that change. In the path, %3A is ":" and %7C is "|".
  BridgeRequest r;
  r.method = "POST";
  r.path = std::move(command_path);
  // The origin is held twice, here and in the headers below. An edit that gives the request
  // another origin has to change both, as set_header does.
  r.origin = kLocal;
  r.headers = {{"zk-invoke-key", std::string(kKey)},
               {"origin", kLocal},
               {"zk-callback", "11"},
               {"zk-error", "12"},
               {"content-type", "application/json"}};
  r.body = {'{', '}'};
  r.window_label = "main";
  return r;
}

// The reply as the page sees it. Status and marker are separate: a refused command is status 200
// with the marker "error", while a call that is malformed or whose service throws is status 400
// with the same marker.
struct Answer {
  int status;
  std::string marker;  // the reply header; "" when absent
  std::string content_type;
  std::string body;
};

struct SchemeCase {
  // Also becomes the test's name in GoogleTest, so it must be unique in its list and made of
  // letters, digits and underscores.
  const char* name;
  // Changes the default request before it is sent; null sends it as it is.
  std::function<void(BridgeRequest&)> edit;
  std::optional<Answer> answer;  // nothing: no reply at all
  bool dispatched;
  std::size_t log_lines = 0;

  // Without this, GoogleTest would print the raw bytes of the structure in its messages, which
  // tells a reader nothing about the case.
  friend void PrintTo(const SchemeCase& c, std::ostream* os) { *os << c.name; }
};

Answer fault(std::string text) { return {400, "error", "text/plain", std::move(text)}; }
Answer ok(std::string json_body) { return {200, "ok", "application/json", std::move(json_body)}; }
// The body is JSON, so the expected text carries its own quotes: refused("\"Command nope not
// found\"") stands for a JSON string.
Answer refused(std::string json_body) {
  return {200, "error", "application/json", std::move(json_body)};
}

// The closure owns copies of both strings, because it runs in the test body, long after the
// arguments that made it are gone.
auto set_header(std::string name, std::string value) {
  return [name, value](BridgeRequest& r) {
    r.headers[name] = value;
    if (name == "origin") r.origin = value;
  };
}
auto drop_header(std::string name) {
  // Removes the header alone; for "origin" the request's origin field keeps its value. The case
  // NoOrigin still expects "missing header origin", so the field does not make up for the header.
  return [name](BridgeRequest& r) { r.headers.erase(name); };
}
auto set_body(std::string body) {
  return [body](BridgeRequest& r) { r.body.assign(body.begin(), body.end()); };
}
auto set_path(std::string path) {
  return [path](BridgeRequest& r) { r.path = path; };
}
auto set_method(std::string method) {
  return [method](BridgeRequest& r) { r.method = method; };
}

class SchemeIntake : public ::testing::TestWithParam<SchemeCase> {};

TEST_P(SchemeIntake, Answers) {
  const SchemeCase& c = GetParam();
  Harness h;
  BridgeRequest request = scheme_request();
  if (c.edit) c.edit(request);
  const std::string origin = request.origin;
  h.send(std::move(request));

  if (!c.answer) {
    // GoogleTest evaluates the streamed text only when the check fails, that is when there is a
    // response. front() is therefore not called on an empty list.
    EXPECT_TRUE(h.responses.empty()) << text_of(h.responses.front().body);
  } else {
    // ASSERT rather than EXPECT: the lines below take the first response, and more than one answer
    // to a call is as wrong as none.
    ASSERT_EQ(h.responses.size(), 1u);
    const BridgeResponse& r = h.responses.front();
    EXPECT_EQ(r.status, c.answer->status);
    auto marker = r.headers.find("Zk-Response");
    // An absent marker counts as "", which is what the OPTIONS and 405 answers expect.
    EXPECT_EQ(marker == r.headers.end() ? "" : marker->second, c.answer->marker);
    EXPECT_EQ(r.content_type, c.answer->content_type);
    EXPECT_EQ(text_of(r.body), c.answer->body);
    EXPECT_TRUE(utf8::is_valid(text_of(r.body))) << "a reply is text";
    // Every answer lets the caller read it.
    auto allow = r.headers.find("Access-Control-Allow-Origin");
    // Stops the test when the header is absent, because the iterator is used next. The UTF-8 check
    // matters for OriginNotText: that request's origin ends in the byte 0xFE, which must not be
    // copied into the answer as it came.
    ASSERT_NE(allow, r.headers.end());
    EXPECT_TRUE(utf8::is_valid(allow->second));
  }
  EXPECT_EQ(h.services.calls > 0, c.dispatched) << "whether a service was reached";
  EXPECT_EQ(h.log.size(), c.log_lines);
  for (const auto& line : h.log) {
    EXPECT_EQ(line.find(kKey), std::string::npos) << "the key is never written";
  }
}

// 200,000 bytes, far below the 4 MiB body limit, and with balanced brackets. Nesting is then the
// one thing to refuse, and it must be refused without a recursion that follows the depth down.
const std::string kDeep = std::string(100000, '[') + std::string(100000, ']');

// Three cases expect silence. A wrong key leaves one log line; a token that is not the current
// document's, or that comes from another window, leaves none. An absent key, by contrast, is
// answered as a malformed call. NoService and UnknownCommand count as dispatched because the fake
// service was asked, although the refusal text comes from the intake.
INSTANTIATE_TEST_SUITE_P(Cases, SchemeIntake,
                         ::
                             testing::Values(SchemeCase{"GrantedLocalCall", nullptr,
                                                        ok("\"Fake title\""), true},
                                             SchemeCase{"Options", set_method("OPTIONS"),
                                                        Answer{200, "", "", ""}, false},
                                             SchemeCase{"Get", set_method("GET"),
                                                        Answer{405, "", "text/plain",
                                                               "only POST and OPTIONS are allowed"},
                                                        false},
                                             SchemeCase{"Put", set_method("PUT"),
                                                        Answer{405, "", "text/plain",
                                                               "only POST and OPTIONS are allowed"},
                                                        false},
                                             SchemeCase{"NoKey", drop_header("zk-invoke-key"),
                                                        fault("missing header zk-invoke-key"),
                                                        false},
                                             SchemeCase{"NoOrigin", drop_header("origin"),
                                                        fault("missing header origin"), false},
                                             SchemeCase{"NoCallback", drop_header("zk-callback"),
                                                        fault("missing header zk-callback"), false},
                                             SchemeCase{"NoError", drop_header("zk-error"),
                                                        fault("missing header zk-error"), false},
                                             SchemeCase{
                                                 "KeyNotText",
                                                 set_header("zk-invoke-key",
                                                            "0123456789abcdefghi\xff"),
                                                 fault("invalid header zk-invoke-key: not text"),
                                                 false},
                                             SchemeCase{
                                                 "CallbackNotText",
                                                 set_header("zk-callback", "1\xc0"),
                                                 fault("invalid header zk-callback: not text"),
                                                 false},
                                             SchemeCase{
                                                 "OriginNotText",
                                                 set_header("origin", "zkapp://localhost\xfe"),
                                                 fault("invalid header origin: not text"), false},
                                             SchemeCase{
                                                 "CallbackNotNumber",
                                                 set_header("zk-callback", "1e3"),
                                                 fault("invalid header zk-callback: not a number"),
                                                 false},
                                             SchemeCase{
                                                 "NegativeError", set_header("zk-error", "-1"),
                                                 fault("invalid header zk-error: not a number"),
                                                 false},
                                             SchemeCase{
                                                 "EmptyError", set_header("zk-error", ""),
                                                 fault("invalid header zk-error: not a number"),
                                                 false},
                                             SchemeCase{
                                                 "HugeCallback",
                                                 set_header("zk-callback", std::string(4096, '9')),
                                                 fault("invalid header zk-callback: out of range"),
                                                 false},
                                             SchemeCase{"OriginNotUrl",
                                                        set_header("origin", "not a url"),
                                                        fault("invalid header origin: relative URL "
                                                              "without a base"),
                                                        false},
                                             SchemeCase{
                                                 "DocumentNotText",
                                                 set_header("zk-document", "\xff"),
                                                 fault("invalid header zk-document: not text"),
                                                 false},
                                             SchemeCase{"TextBody",
                                                        set_header("content-type", "text/plain"),
                                                        fault("unknown content type"), false},
                                             SchemeCase{"NoContentType",
                                                        drop_header("content-type"),
                                                        fault("unknown content type"), false},
                                             SchemeCase{
                                                 "JsonWithParameters",
                                                 set_header("content-type",
                                                            "Application/JSON; charset=utf-8"),
                                                 ok("\"Fake title\""), true},
                                             SchemeCase{"BodyNotJson", set_body("{"),
                                                        fault("the body is not valid JSON"), false},
                                             SchemeCase{"BodyNotUtf8", set_body("{\"a\":\"\xff\"}"),
                                                        fault("the body is not valid JSON"), false},
                                             SchemeCase{"BodyNestedTooDeep", set_body(kDeep),
                                                        fault("the body is not valid JSON"), false},
                                             SchemeCase{"CommandNotUtf8", set_path("/%FF"),
                                                        fault("invalid command: not UTF-8"), false},
                                             SchemeCase{"CommandNotUtf8Raw",
                                                        set_path("/plugin:window|\xc3"),
                                                        fault("invalid command: not UTF-8"), false},
                                             SchemeCase{"WrongKey",
                                                        set_header("zk-invoke-key",
                                                                   "0123456789abcdefghiJ"),
                                                        std::nullopt, false, 1},
                                             SchemeCase{"WrongKeyNotUtf8Command",
                                                        [](BridgeRequest& r) {
                                                          // Two faults at once, to fix the order of the
                                                          // checks: the answer is about the command and there
                                                          // is no log line, so the command's text is judged
                                                          // before the key is compared.
                                                          r.headers["zk-invoke-key"] = "x";
                                                          r.path = "/%FF%FE";
                                                        },
                                                        fault("invalid command: not UTF-8"), false},
                                             SchemeCase{"RemoteCaller",
                                                        set_header("origin", kRemote),
                                                        refused("\"Command plugin:window|title not "
                                                                "allowed by ACL\""),
                                                        false},
                                             SchemeCase{
                                                 "FrameOfLocalPageIsItsOwnOrigin",
                                                 set_header("origin", "https://localhost:8443"),
                                                 refused("\"Command plugin:window|title not "
                                                         "allowed by ACL\""),
                                                 false},
                                             SchemeCase{
                                                 "HugeCommand",
                                                 set_path("/" + std::string(1 << 20, 'a')),
                                                 refused("\"Command " + std::string(1 << 20, 'a') +
                                                         " not found\""),
                                                 false},
                                             SchemeCase{
                                                 "BareCommand",
                                                 set_path("/nope"), refused("\"Command nope not found\""),
                                                 false},
                                             SchemeCase{"NoService",
                                                        set_path("/plugin%3Amenu%7Cnew"),
                                                        refused("\"plugin menu not found\""), true},
                                             SchemeCase{"UnknownCommand",
                                                        set_path("/plugin%3Awindow%7Cis_visible"),
                                                        refused("\"Command is_visible not found\""),
                                                        true},
                                             SchemeCase{
                                                 "ReplyNotUtf8", set_path("/plugin%3Awindow%7Ctheme"),
                                                 ok(
                                                     "\"a\xef\xbf\xbd"
                                                     "b\""),
                                                 true},
                                             SchemeCase{"FailureNotUtf8",
                                                        set_path("/plugin%3Awindow%7Cis_focused"),
                                                        refused("\"not \xef\xbf\xbd(\""), true},
                                             SchemeCase{"ServiceThrows",
                                                        set_path("/plugin%3Awindow%7Cscale_factor"),
                                                        fault("the command failed: internal error"),
                                                        true, 1},
                                             SchemeCase{"LibraryThrows",
                                                        set_path("/plugin%3Awindow%7Cis_maximized"),
                                                        fault("the command failed: internal error"),
                                                        true, 1},
                                             SchemeCase{
                                                 "CurrentDocument",
                                                 set_header("zk-document", "tok1"),
                                                 ok("\"Fake title\""), true},
                                             SchemeCase{"DocumentThatIsGone",
                                                        set_header("zk-document", "tok0"),
                                                        std::nullopt, false},
                                             SchemeCase{"OtherWindowsDocument",
                                                        [](BridgeRequest& r) {
                                                          // The token is the one "main" shows, but the label
                                                          // is not "main". The document hook returns nothing
                                                          // for it, so the call is dropped without an answer
                                                          // or a log line.
                                                          r.window_label = "other";
                                                          r.headers["zk-document"] = "tok1";
                                                        },
                                                        std::nullopt, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(SchemeIntakeBytes, RawBodyReachesTheService) {
  Harness h;
  BridgeRequest request = scheme_request("/plugin%3Awindow%7Cinner_size");
  // This content type makes the body raw bytes instead of JSON. The bytes below are neither JSON
  // nor UTF-8 and have a NUL in the middle, so any handling as text would alter or shorten them.
  request.headers["content-type"] = "application/octet-stream";
  request.body = {0xff, 0x00, 0xfe};
  h.send(std::move(request));
  ASSERT_EQ(h.responses.size(), 1u);
  EXPECT_EQ(text_of(h.responses[0].body), "3");
  EXPECT_EQ(h.services.last_raw, (std::vector<std::uint8_t>{0xff, 0x00, 0xfe}));
}

// The service uses its responder twice, first with 1 and then with 2. The page must get one
// response, holding the first value; the second use has to pass without effect.
TEST(SchemeIntakeOnce, AReplyAfterTheAnswerIsDropped) {
  Harness h;
  h.send(scheme_request("/plugin%3Awindow%7Couter_size"));
  ASSERT_TRUE(h.services.kept);
  (*h.services.kept)(PageReply::success(1));
  (*h.services.kept)(PageReply::success(2));
  ASSERT_EQ(h.responses.size(), 1u);
  EXPECT_EQ(text_of(h.responses[0].body), "1");
}

// ---- Message transport ------------------------------------------------------------------

std::string message_text(std::string document, std::string key = std::string(kKey),
                         std::string cmd = "plugin:window|title") {
  // nlohmann::json turns a braced list into an object when each element is a pair that starts with
  // a string, so this is an object with two members.
  json options{{"headers", json::object()}, {"customProtocolIpcBlocked", true}};
  // An empty argument leaves the member out altogether, which is how a message without a token
  // looks, as opposed to one with an empty token.
  if (!document.empty()) options["document"] = document;
  // Exactly the six members that the intake asks for. A success is then answered to id 7 and a
  // failure to id 8, which the expected scripts show. dump() throws on text that is not UTF-8, so
  // the cases with broken bytes write their message by hand.
  return json{{"cmd", cmd},         {"callback", 7},   {"error", 8}, {"payload", {{"a", 1}}},
              {"options", options}, {"invokeKey", key}}
      .dump();
}

// Unlike a scheme request, this has no headers and no origin. The key, the ids and the document
// token are all inside the text, and the caller's URL comes from the window's document.
BridgeRequest message(std::string text, std::string window = "main") {
  BridgeRequest r;
  r.method = "MESSAGE";
  r.body.assign(text.begin(), text.end());
  r.window_label = std::move(window);
  return r;
}

struct MessageCase {
  const char* name;
  std::string text;
  // What the window shows while the message is handled, or nothing when it has no document yet.
  std::optional<DocumentInfo> document;
  // The reply to a message is a script for the page: a call of the reply function when the ids
  // could be read, and a console.error line when the message itself was malformed.
  std::optional<std::string> script;  // nothing: no reply at all
  bool dispatched;
  std::size_t log_lines = 0;

  friend void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }
};

// Both documents have the token "tok1" and differ in their URL alone, so the same message text is
// allowed under one and refused under the other.
const DocumentInfo kLocalDocument{"tok1", "zkapp://localhost/index.html"};
const DocumentInfo kRemoteDocument{"tok1", "https://dashboard.zelkora.com/orders"};
// One text covers every fault of shape: a member too few, a member too many, a negative callback
// id, or a document token that is not a string.
const std::string kShapeFault =
    "console.error(\"invalid command message: the message does not have the members cmd, "
    "callback, error, payload, options and invokeKey\")";
// Also the answer to text that cannot be parsed at all: empty input, invalid UTF-8, too deep
// nesting, and an escaped lone surrogate, which has no UTF-8 form.
const std::string kNotObject =
    "console.error(\"invalid command message: the message is not a JSON object\")";

class MessageIntake : public ::testing::TestWithParam<MessageCase> {};

TEST_P(MessageIntake, Answers) {
  const MessageCase& c = GetParam();
  Harness h;
  // Has to come before send(), because the intake asks the document hook while it handles the
  // message.
  h.document = c.document;
  h.send(message(c.text));
  if (!c.script) {
    EXPECT_TRUE(h.responses.empty()) << text_of(h.responses.front().body);
  } else {
    ASSERT_EQ(h.responses.size(), 1u);
    EXPECT_EQ(text_of(h.responses[0].body), *c.script);
  }
  EXPECT_EQ(h.services.calls > 0, c.dispatched);
  EXPECT_EQ(h.log.size(), c.log_lines);
}

// The cases also fix the order of the checks. ExtraMember carries the wrong key "k" and still gets
// the shape fault without a log line, so the shape comes before the key. NoTokenWrongKey leaves a
// log line while NoToken leaves none, so the key comes before the token. A message that fails on
// key or token gets no reply.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageIntake,
    ::testing::Values(
        MessageCase{"CurrentLocalDocument", message_text("tok1"), kLocalDocument,
                    "window.__ZK_IPC_REPLY__(\"tok1\",7,\"Fake title\")", true},
        // The caller is the document the token names, whatever page text says.
        MessageCase{"CurrentRemoteDocument", message_text("tok1"), kRemoteDocument,
                    "window.__ZK_IPC_REPLY__(\"tok1\",8,\"Command plugin:window|title not "
                    "allowed by ACL\")",
                    false},
        // A frame has no token: its messages are not the top document's.
        MessageCase{"NoToken", message_text(""), kLocalDocument, std::nullopt, false},
        MessageCase{"NoTokenWrongKey", message_text("", "guessed-key-guessed-"), kLocalDocument,
                    std::nullopt, false, 1},
        MessageCase{"TokenOfADocumentThatIsGone", message_text("tok0"), kLocalDocument,
                    std::nullopt, false},
        MessageCase{"NoDocumentYet", message_text("tok1"), std::nullopt, std::nullopt, false},
        MessageCase{"WrongKey", message_text("tok1", "0123456789abcdefghiJ"), kLocalDocument,
                    std::nullopt, false, 1},
        MessageCase{"NotJson", "{", kLocalDocument, kNotObject, false},
        MessageCase{"NotAnObject", "[1]", kLocalDocument, kNotObject, false},
        MessageCase{"NotUtf8", "{\"cmd\":\"\xff\"}", kLocalDocument, kNotObject, false},
        MessageCase{"LoneSurrogate", "{\"cmd\":\"\\udc00\"}", kLocalDocument, kNotObject, false},
        MessageCase{"NestedTooDeep", std::string(5000, '[') + std::string(5000, ']'),
                    kLocalDocument, kNotObject, false},
        MessageCase{"Empty", "", kLocalDocument, kNotObject, false},
        MessageCase{"MissingMember",
                    R"({"cmd":"x","callback":1,"error":2,"payload":{},"options":{}})",
                    kLocalDocument, kShapeFault, false},
        MessageCase{
            "ExtraMember",
            R"({"cmd":"x","callback":1,"error":2,"payload":{},"options":{},"invokeKey":"k","more":1})",
            kLocalDocument, kShapeFault, false},
        MessageCase{
            "NegativeCallback",
            R"({"cmd":"x","callback":-1,"error":2,"payload":{},"options":{},"invokeKey":"k"})",
            kLocalDocument, kShapeFault, false},
        MessageCase{
            "DocumentNotText",
            R"({"cmd":"x","callback":1,"error":2,"payload":{},"options":{"document":5},"invokeKey":"k"})",
            kLocalDocument, kShapeFault, false},
        MessageCase{
            "ServiceThrows", message_text("tok1", std::string(kKey), "plugin:window|scale_factor"),
            kLocalDocument,
            "window.__ZK_IPC_REPLY__(\"tok1\",8,\"the command failed: internal error\")", true, 1},
        MessageCase{"ReplyNotUtf8", message_text("tok1", std::string(kKey), "plugin:window|theme"),
                    kLocalDocument,
                    "window.__ZK_IPC_REPLY__(\"tok1\",7,\"a\xef\xbf\xbd"
                    "b\")",
                    true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(MessageIntakeDocuments, NoReplyReachesTheNextDocument) {
  Harness h;
  h.send(message(message_text("tok1", std::string(kKey), "plugin:window|outer_size")));
  ASSERT_TRUE(h.services.kept);
  // The window shows another document before the service answers.
  h.document = DocumentInfo{"tok2", "https://dashboard.zelkora.com/"};
  (*h.services.kept)(PageReply::success("late"));
  // The token is checked when the reply is delivered, not only when the call arrives. The call was
  // valid for "tok1", but by now the window shows "tok2", and a reply sent there would reach a
  // page that did not ask.
  EXPECT_TRUE(h.responses.empty());
}

// The calls of one window come from one document after another: each call is decided by the
// URL of its own document, never by that of the one before it.
TEST(MessageIntakeDocuments, EachDocumentIsJudgedByItsOwnUrl) {
  Harness h;
  const std::string allowed = "window.__ZK_IPC_REPLY__(\"tok1\",7,\"Fake title\")";
  h.send(message(message_text("tok1")));
  h.document = DocumentInfo{"tok2", kRemoteDocument.url};
  h.send(message(message_text("tok2")));
  // Back to the local URL after the remote one. A decision carried over from the previous document
  // would show either way: as a wrong grant on the second call or a wrong refusal on this one.
  h.document = DocumentInfo{"tok3", kLocalDocument.url};
  h.send(message(message_text("tok3")));
  ASSERT_EQ(h.responses.size(), 3u);
  EXPECT_EQ(text_of(h.responses[0].body), allowed);
  EXPECT_EQ(text_of(h.responses[1].body),
            "window.__ZK_IPC_REPLY__(\"tok2\",8,\"Command plugin:window|title not allowed by "
            "ACL\")");
  EXPECT_EQ(text_of(h.responses[2].body), "window.__ZK_IPC_REPLY__(\"tok3\",7,\"Fake title\")");
  // The first and third call. The remote document's call was refused before it reached the
  // service.
  EXPECT_EQ(h.services.calls, 2);
}

TEST(MessageIntakeDocuments, TheCallCarriesItsDocument) {
  std::string seen;
  // Built without a Harness because the fake services do not record a call's document. The log
  // hook is null: a granted call writes no log line, so this path has no use for it.
  BridgeIntake intake(kKey, Harness::table(), Harness::rules(),
                      BridgeIntake::Hooks{[](std::string_view) {
                                            return std::optional<DocumentInfo>(kLocalDocument);
                                          },
                                          [&](std::string_view, PageCall& c, Responder& r) {
                                            seen = c.document;
                                            r(PageReply::success());
                                            return BridgeIntake::Dispatched::kHandled;
                                          },
                                          nullptr});
  intake.handle(message(message_text("tok1")), [](BridgeResponse) {});
  EXPECT_EQ(seen, "tok1");
}

// ---- A call sent again as a message ------------------------------------------------------

// The page sends a call as a message, with the same ids, when its scheme request failed; the
// request may have failed after the call ran.
BridgeRequest scheme_call_of(std::string document, std::string_view command) {
  // Only ":" and "|" are encoded, which is enough for the commands used here:
  // "plugin:window|title" becomes "/plugin%3Awindow%7Ctitle".
  std::string path = "/";
  for (char c : command) path += c == ':' ? "%3A" : c == '|' ? "%7C" : std::string(1, c);
  BridgeRequest r = scheme_request(path);
  // The same ids that message_text() writes. Together with the document token and the command they
  // make a scheme request and a message count as one call, so changing them on one side alone
  // breaks the tests of repeated calls.
  r.headers["zk-callback"] = "7";
  r.headers["zk-error"] = "8";
  r.headers["zk-document"] = std::move(document);
  return r;
}

TEST(RepeatedCall, IsAnsweredWithTheReplyOfTheCallThatRan) {
  struct Case {
    const char* command;
    // False for outer_size alone, whose reply waits in `kept` until the test sends it. The other
    // commands have already answered when the first send() returns.
    bool reply_before_repeat;
    std::string script;
  };
  const Case cases[] = {
      {"plugin:window|title", true, R"(window.__ZK_IPC_REPLY__("tok1",7,"Fake title"))"},
      // The repeat comes while the command still runs: it gets the reply when it comes.
      {"plugin:window|outer_size", false, R"(window.__ZK_IPC_REPLY__("tok1",7,5))"},
      {"plugin:window|is_focused", true,
       "window.__ZK_IPC_REPLY__(\"tok1\",8,\"not \xef\xbf\xbd(\")"},
      // A reply too large to keep is not made up: the repeat is told.
      {"plugin:window|current_monitor", true,
       R"(window.__ZK_IPC_REPLY__("tok1",8,"the command ran, but its reply was too large to )"
       R"(send again"))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // A new intake for each case, so that the record of earlier calls and the counts below start
    // out empty.
    Harness h;
    h.document = kLocalDocument;
    h.send(scheme_call_of("tok1", c.command));
    if (!c.reply_before_repeat) {
      ASSERT_TRUE(h.services.kept);
      h.send(message(message_text("tok1", std::string(kKey), c.command)));
      // The repeat was neither run nor refused: it waits. The single reply that follows answers
      // both transports, which is why two responses are expected from one service call.
      EXPECT_TRUE(h.responses.empty());
      (*h.services.kept)(PageReply::success(5));
    } else {
      h.send(message(message_text("tok1", std::string(kKey), c.command)));
    }
    EXPECT_EQ(h.services.calls, 1) << "the command ran again";
    ASSERT_EQ(h.responses.size(), 2u);
    // The scheme request is answered first. Its status is 200 for is_focused too, because a
    // command that fails is still a request that went through.
    EXPECT_EQ(h.responses[0].status, 200);
    EXPECT_EQ(text_of(h.responses[1].body), c.script);
  }
}

TEST(RepeatedCall, OnlyTheSameCallOfTheSameDocumentIsARepeat) {
  struct Case {
    const char* name;
    std::string scheme_document;
    // The callback id of the first request; its error id stays 8. In OtherIds one differing id is
    // therefore enough to make the message a call of its own.
    std::string callback;
    std::optional<DocumentInfo> next_document;
    std::string key = std::string(kKey);
  };
  const Case cases[] = {
      {"OtherIds", "tok1", "9", std::nullopt},
      // A request without the key, though it names the document and the ids, stands for no call.
      {"RequestWithoutTheKey", "tok1", "7", std::nullopt, "0123456789abcdefghiJ"},
      {"SameIdsOfTheNextDocument", "tok1", "7", DocumentInfo{"tok2", kLocalDocument.url}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.document = kLocalDocument;
    BridgeRequest first = scheme_call_of(c.scheme_document, "plugin:window|title");
    first.headers["zk-callback"] = c.callback;
    first.headers["zk-invoke-key"] = c.key;
    // Without the key the first request neither runs nor gets an answer, so only the message
    // counts: one call and one response instead of two of each.
    const bool keyed = c.key == kKey;
    h.send(std::move(first));
    if (c.next_document) h.document = c.next_document;
    // Sent under the token the window shows now. In SameIdsOfTheNextDocument that is "tok2", so
    // the same ids must not bring back the reply recorded for "tok1".
    h.send(message(message_text(h.document->token)));
    EXPECT_EQ(h.services.calls, keyed ? 2 : 1);
    ASSERT_EQ(h.responses.size(), keyed ? 2u : 1u);
    EXPECT_EQ(text_of(h.responses.back().body),
              "window.__ZK_IPC_REPLY__(\"" + h.document->token + "\",7,\"Fake title\")");
  }
}

TEST(RepeatedCall, EitherTransportFirstRunsTheCommandOnce) {
  // A message can overtake the scheme request that it stands in for.
  for (const bool answered_first : {true, false}) {
    SCOPED_TRACE(answered_first ? "answered before the request" : "request while it runs");
    Harness h;
    h.document = kLocalDocument;
    // The reverse of the usual order: the message is the call that runs, and the scheme request
    // that comes after it is the repeat.
    h.send(message(message_text("tok1", std::string(kKey), "plugin:window|outer_size")));
    ASSERT_TRUE(h.services.kept);
    // In one round the reply is already recorded when the scheme request comes; in the other the
    // request arrives while the command runs and has to wait for it. Both rounds expect the same
    // result.
    if (answered_first) (*h.services.kept)(PageReply::success(5));
    h.send(scheme_call_of("tok1", "plugin:window|outer_size"));
    if (!answered_first) (*h.services.kept)(PageReply::success(5));
    EXPECT_EQ(h.services.calls, 1) << "the command ran again";
    ASSERT_EQ(h.responses.size(), 2u);
    EXPECT_EQ(text_of(h.responses[0].body), R"(window.__ZK_IPC_REPLY__("tok1",7,5))");
    EXPECT_EQ(h.responses[1].status, 200);
    // The one reply is written in the form of each transport: a script naming the token and id 7
    // for the message, and the plain JSON body for the scheme request.
    EXPECT_EQ(text_of(h.responses[1].body), "5");
  }
}

TEST(RepeatedCall, ARepeatMustCarryTheKeyAndTheSameCommand) {
  // The same ids and document with a wrong key: dropped by the key check, never answered
  // from the record.
  {
    Harness h;
    h.document = kLocalDocument;
    h.send(scheme_call_of("tok1", "plugin:window|title"));
    h.send(message(message_text("tok1", "0123456789abcdefghiJ", "plugin:window|title")));
    EXPECT_EQ(h.services.calls, 1);
    EXPECT_EQ(h.responses.size(), 1u) << "a call without the key got the recorded reply";
  }
  // The same ids with another command: another call, run and answered on its own.
  {
    Harness h;
    h.document = kLocalDocument;
    h.send(scheme_call_of("tok1", "plugin:window|title"));
    h.send(message(message_text("tok1", std::string(kKey), "plugin:window|theme")));
    // The command is part of what identifies a call. If ids and document alone decided, theme
    // would be answered with the recorded title.
    EXPECT_EQ(h.services.calls, 2);
    ASSERT_EQ(h.responses.size(), 2u);
    EXPECT_EQ(text_of(h.responses[1].body),
              "window.__ZK_IPC_REPLY__(\"tok1\",7,\"a\xef\xbf\xbd"
              "b\")");
  }
}

// ---- Calls over the size limit ------------------------------------------------------------

TEST(OversizedCall, IsRefusedBeforeAnythingIsLookedAt) {
  Harness h;
  h.document = kLocalDocument;
  BridgeRequest request = scheme_call_of("tok1", "plugin:window|title");
  request.body.clear();
  // Pieces of 1 MiB against a limit of 4 MiB: four are accepted and fill it exactly, and the fifth
  // is refused, so a body of exactly the limit is still allowed.
  std::vector<std::uint8_t> piece(std::size_t{1} << 20, 'x');
  std::size_t pieces = 0;
  while (request.append_body(piece.data(), piece.size())) ++pieces;
  EXPECT_EQ(pieces, 4u) << "the body reader stops at the limit";
  EXPECT_TRUE(request.body.empty()) << "nothing of an oversized body is kept";
  // With no headers the usual answer would name the first absent one. The answer about the size
  // shows that the limit is checked before them.
  request.headers.clear();  // not even the headers are looked at
  h.send(std::move(request));
  BridgeRequest oversized_message = message(message_text("tok1"));
  oversized_message.body.clear();
  // The body is empty here, so its length says nothing. The refusal must come from this flag,
  // which stands for a body that was given up while it was being read.
  oversized_message.body_over_limit = true;
  h.send(std::move(oversized_message));
  EXPECT_EQ(h.services.calls, 0);
  ASSERT_EQ(h.responses.size(), 2u);
  EXPECT_EQ(h.responses[0].status, 400);
  EXPECT_EQ(text_of(h.responses[0].body), "the request body is larger than the limit of 4 MiB");
  EXPECT_EQ(text_of(h.responses[1].body),
            "console.error(\"invalid command message: the message is larger than the limit of 4 "
            "MiB\")");
}

// ---- Calls as the engine hands them over ----------------------------------------------------

// A body reader that hands out `text` in pieces of `piece` bytes and counts its reads.
BodyReader pieces_of(std::string text, std::size_t piece, int* reads) {
  // `at` lives in the closure and moves forward with each read, which is why the lambda is
  // mutable. `reads` is a plain pointer, so the counter must outlive the reader.
  return [text = std::move(text), piece, reads, at = std::size_t{0}](
             std::uint8_t* buffer, std::size_t size) mutable -> std::size_t {
    ++*reads;
    // The smallest of the piece, the caller's buffer and what is left. Once the text is used up
    // this is 0, which tells the caller that the body has ended; that last read is counted as
    // well.
    const std::size_t n = std::min({piece, size, text.size() - at});
    std::copy_n(text.begin() + static_cast<std::ptrdiff_t>(at), n, buffer);
    at += n;
    return n;
  };
}

TEST(EngineCall, ARequestIsReadWithLowerCaseNamesTheEnginesOriginAndItsWholeBody) {
  int reads = 0;
  EngineCall call;
  call.method = "POST";
  call.path = "/plugin%3Awindow%7Cinner_size";
  // The names come in mixed case on purpose. The intake finds headers by their lower-case names,
  // so without the conversion this call would be refused for an absent key.
  call.headers = {{"Zk-Invoke-Key", std::string(kKey)},
                  {"ORIGIN", kLocal},
                  {"Zk-Callback", "7"},
                  {"zk-error", "8"},
                  {"Content-Type", "application/octet-stream"}};
  call.window_label = "main";
  call.read = pieces_of("[1,2,3,4,5]", 3, &reads);
  BridgeRequest request = read_engine_call(std::move(call));
  EXPECT_EQ(request.origin, kLocal);
  EXPECT_EQ(request.headers.count("Zk-Invoke-Key"), 0u);
  EXPECT_EQ(text_of(request.body), "[1,2,3,4,5]");
  // The eleven bytes come as 3, 3, 3 and 2, and a fifth read returns 0 to mark the end. A reader
  // that took a short piece for the end would stop too early.
  EXPECT_EQ(reads, 5) << "read to the end, in the engine's pieces";
  Harness h;
  h.send(std::move(request));
  ASSERT_EQ(h.responses.size(), 1u);
  EXPECT_EQ(text_of(h.responses[0].body), "11");
  EXPECT_EQ(text_of(h.services.last_raw), "[1,2,3,4,5]");

  // Without an Origin header there is no origin: never one the page named elsewhere.
  EngineCall bare;
  // Neither a method nor a body reader is set, so this also covers the defaults: the method comes
  // out as GET and the origin as empty, with the Referer not used in its place.
  bare.headers = {{"Referer", kLocal}};
  const BridgeRequest read = read_engine_call(std::move(bare));
  EXPECT_EQ(read.origin, "");
  EXPECT_EQ(read.method, "GET");
}

TEST(EngineCall, AMessageIsTheSendersAndIsNotReadWhenItIsKnownToBeOverTheLimit) {
  int reads = 0;
  EngineCall message_call;
  // The transport decides, not the method: the "POST" set next is replaced by "MESSAGE", the
  // headers are dropped, and the origin is taken from `sender`.
  message_call.transport = BridgeTransport::kMessage;
  message_call.method = "POST";
  message_call.headers = {{"origin", kLocal}};  // a message has none: never taken
  message_call.sender = kRemote;
  // The exact length of "hello world". A known length within the limit does not keep the body from
  // being read.
  message_call.length_at_least = 11;
  message_call.read = read_text([] { return std::string("hello world"); });
  const BridgeRequest message = read_engine_call(std::move(message_call));
  EXPECT_EQ(message.method, "MESSAGE");
  EXPECT_EQ(message.origin, kRemote);
  EXPECT_TRUE(message.headers.empty());
  EXPECT_EQ(text_of(message.body), "hello world");

  EngineCall known_large;
  known_large.transport = BridgeTransport::kMessage;
  // One byte over the limit. The reader below would give a single "x", so the refusal can come
  // from this length alone.
  known_large.length_at_least = kMaxBridgeCallBytes + 1;
  known_large.read = pieces_of("x", 1, &reads);
  const BridgeRequest refused = read_engine_call(std::move(known_large));
  EXPECT_TRUE(refused.body_over_limit);
  EXPECT_EQ(reads, 0) << "a call known to be too large is not read at all";

  // A body that turns out too large is read no further than the limit and not kept.
  EngineCall endless;
  const std::string mebibyte(std::size_t{1} << 20, 'x');
  // Never returns 0, so reading can end only because the limit was passed. `reads` is still 0 from
  // the refused call above and now counts this body's reads.
  endless.read = [&reads, &mebibyte](std::uint8_t* buffer, std::size_t size) {
    ++reads;
    const std::size_t n = std::min(size, mebibyte.size());
    std::copy_n(mebibyte.begin(), n, buffer);
    return n;
  };
  const BridgeRequest cut = read_engine_call(std::move(endless));
  EXPECT_TRUE(cut.body_over_limit);
  EXPECT_TRUE(cut.body.empty());
  // With a limit of 4 MiB, 4,194,304 / 16,384 is 256, plus one read that goes past the limit: 257
  // at most. This holds as long as the body is read with a buffer of 16 KiB or more.
  EXPECT_LE(static_cast<std::size_t>(reads), kMaxBridgeCallBytes / 16384 + 1);
}

TEST(EngineReply, IsAnsweredAtMostOnceAndAbandonedOnlyWhenNeverAnswered) {
  int answers = 0;
  int abandons = 0;
  // Makes a new reply each time, all counting into the same two counters, so the figures below add
  // up over the whole test.
  auto reply = [&] { return EngineReply{[&](BridgeResponse) { ++answers; }, [&] { ++abandons; }}; };
  {
    // The inner block matters: both copies are destroyed at its end, which is the moment when an
    // unanswered call would be abandoned. This one was answered, so `abandons` has to stay 0.
    auto respond = answer_once(reply());
    auto copy = respond;
    respond(BridgeResponse{});
    copy(BridgeResponse{});
  }
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(abandons, 0);
  {
    // Two copies, neither used. They share one state, so destroying them counts as one abandoned
    // call and not two.
    auto dropped = answer_once(reply());
    auto copy = dropped;
  }
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(abandons, 1) << "the last copy going abandons the call once";

  // A call the intake drops (a wrong key) is abandoned in the engine, never answered.
  Harness h;
  BridgeRequest wrong_key = scheme_request();
  wrong_key.headers["zk-invoke-key"] = std::string(kKey.size(), 'x');
  // `abandons` is checked as soon as this returns, so the intake must have let go of every copy of
  // the responder by then. If it kept one for a dropped call, the engine's request would stay
  // open.
  h.intake.handle(std::move(wrong_key), answer_once(reply()));
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(abandons, 2);
  EXPECT_EQ(h.services.calls, 0);
}

// ---- Wire forms -----------------------------------------------------------------------------

TEST(BridgeWire, JsonTextNeverThrows) {
  // Each byte that cannot be part of UTF-8 becomes its own U+FFFD, so two bytes give two.
  // nlohmann's plain dump() would throw here.
  EXPECT_EQ(bridge::json_text(json("\xff\xfe")), "\"\xef\xbf\xbd\xef\xbf\xbd\"");
  // Member names are repaired like values: the lead byte 0xC3 at the end of the name has nothing
  // after it and becomes one U+FFFD.
  EXPECT_EQ(bridge::json_text(json{{"k\xc3", "v"}}), "{\"k\xef\xbf\xbd\":\"v\"}");
}

TEST(BridgeWire, ScriptsQuoteWhatTheyCarry) {
  // Both the token and the value hold a quote, and the value a closing bracket too. They have to
  // stay inside their strings; unescaped, they would end the call early and the rest would run as
  // script.
  EXPECT_EQ(bridge::page_callback_script("t\"", 3, json("x\")")),
            "window.__ZK_IPC_REPLY__(\"t\\\"\",3,\"x\\\")\")");
  EXPECT_EQ(bridge::console_error_script("a\"b\xff"), "console.error(\"a\\\"b\xef\xbf\xbd\")");
  const std::string token = bridge::document_token_script("abc");
  // Checks just the quoted argument of the call, so the script around it may change without
  // breaking this test.
  EXPECT_NE(token.find("(\"abc\")"), std::string::npos);
}

TEST(BridgeWire, DepthAndTokenLimits) {
  // The second argument is the deepest nesting allowed, inclusive: three levels pass with 3 and
  // four do not. The third argument limits the number of values and is set high enough here to
  // play no part.
  EXPECT_TRUE(bridge::json_within("[[[]]]", 3, 100));
  EXPECT_FALSE(bridge::json_within("[[[[]]]]", 3, 100));
  // Brackets inside strings do not count, escaped quotes do not end them.
  EXPECT_TRUE(bridge::json_within(R"(["[[[[\"[[[["])", 1, 100));
  // Values: commas, colons and openings count, inside strings they do not.
  EXPECT_TRUE(bridge::json_within(R"({"a":[1,2]})", 10, 4));
  // One value more than in the line before. There "{", ":", "[" and one comma make 4, which just
  // fits; here the second comma makes 5 and goes over.
  EXPECT_FALSE(bridge::json_within(R"({"a":[1,2,3]})", 10, 4));
  // Only the opening bracket counts, which makes 1. The commas and colons are inside the string,
  // and counting them would give 5.
  EXPECT_TRUE(bridge::json_within(R"(["a,b,c:d:e"])", 10, 1));
}

}  // namespace
}  // namespace zk::host
