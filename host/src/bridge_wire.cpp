// Reading page calls from the two transports and writing what goes back to the page.
#include "host/bridge_wire.hpp"

#include <charconv>
#include <initializer_list>
#include <optional>

#include "base/url.hpp"
#include "base/utf8.hpp"

namespace zk::host::bridge {

namespace {

using nlohmann::json;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The view borrows the vector's storage, so it holds only while the vector lives and is not
// changed.
std::string_view view_of(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A call's JSON: parsed only when it is not nested too deeply; nothing when it cannot be read.
std::optional<json> parse_json(std::string_view text) {
  // The bounds are checked on the raw text, so a text that is too deep or has too many tokens is
  // refused before any JSON value is built from it.
  if (!json_within(text, kMaxJsonDepth, kMaxJsonTokens)) return std::nullopt;
  // With exceptions off, a syntax error comes back as a discarded value. That differs from the
  // valid text `null`, which is passed on as a JSON null.
  json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// A decimal header value as an unsigned 64-bit number: the number, or the fault.
std::variant<std::uint64_t, std::string_view> decimal(std::string_view text) {
  if (text.empty()) return std::string_view("not a number");
  // Digits only: signs, spaces and trailing letters end here as "not a number". What is left for
  // from_chars to refuse is overflow: 18446744073709551616, one above the largest 64-bit value,
  // gives "out of range".
  for (char c : text) {
    if (c < '0' || c > '9') return std::string_view("not a number");
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::string_view("out of range");
  }
  return value;
}

// The media type of a Content-Type value, lower case, without parameters or spaces.
std::string media_type(std::string_view value) {
  // Without a ';' find gives npos and substr keeps the whole value. "Application/JSON ;
  // charset=utf-8" is cut to "Application/JSON ", then trimmed and lowered to "application/json".
  value = value.substr(0, value.find(';'));
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  std::string out(value);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string json_text(const json& value) {
  // Compact output that leaves non-ASCII characters as UTF-8. The replace handler puts U+FFFD
  // where a string holds invalid UTF-8; the default handler would throw there, while a reply is
  // being written.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string over_limit_text(std::string_view what) {
  return std::string(what) + " is larger than the limit of " +
         std::to_string(kMaxBridgeCallBytes >> 20) + " MiB";
}

// One pass over the bytes without building anything. It does not validate: mismatched brackets and
// other bad syntax are left to the parser. Opening brackets, commas and colons outside strings
// count as tokens, and both limits are inclusive. `{"a":[1,2]}` reaches depth 2 and counts 4
// tokens: `{`, `:`, `[` and `,`.
bool json_within(std::string_view bytes, std::size_t limit, std::size_t tokens) {
  std::size_t depth = 0;
  std::size_t seen = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : bytes) {
    if (in_string) {
      // The character after a backslash is skipped whatever it is. So `\"` does not end the
      // string, and in `\\"` the second backslash is used up and the quote does end it.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit || ++seen > tokens) return false;
    } else if (c == ',' || c == ':') {
      if (++seen > tokens) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth is unsigned; the test for a depth above zero keeps a stray closing bracket from
      // wrapping it round to a huge value.
      --depth;
    }
  }
  return true;
}

// The common base of what the scheme transport sends back. Without the allow-origin header the
// page could not read a cross-origin reply at all, and without the expose header its script could
// not see kReplyHeader.
BridgeResponse scheme_answer(const std::string& origin) {
  BridgeResponse r;
  r.headers["Access-Control-Allow-Origin"] = origin.empty() ? "*" : origin;
  r.headers["Access-Control-Expose-Headers"] = std::string(kReplyHeader);
  return r;
}

// A command that failed is told apart by kReplyHeader alone: the status stays at its default and
// the body is JSON either way. Only scheme_fault changes the status.
BridgeResponse scheme_reply(const std::string& origin, bool ok, const json& body) {
  BridgeResponse r = scheme_answer(origin);
  r.headers[std::string(kReplyHeader)] = ok ? "ok" : "error";
  r.content_type = "application/json";
  r.body = bytes_of(json_text(body));
  return r;
}

BridgeResponse scheme_fault(const std::string& origin, std::string_view text) {
  BridgeResponse r = scheme_answer(origin);
  r.status = 400;
  r.headers[std::string(kReplyHeader)] = "error";
  r.content_type = "text/plain";
  // The text may quote what the page sent: it goes back as UTF-8 whatever the page sent.
  r.body = bytes_of(utf8_decode_lossy(text));
  return r;
}

// Gives either a call ready to run or a finished answer, which covers the preflight as well as
// faults. The invoke key is only required to be present here; BridgeIntake compares it. The
// request is not const because a raw body is moved out of it.
std::variant<IncomingCall, BridgeResponse> read_scheme_request(BridgeRequest& request) {
  // The Origin header is the engine's; as a reply header it must be text.
  const std::string origin = utf8::is_valid(request.origin) ? request.origin : std::string();
  // A CORS preflight carries only the names of the headers to come, not their values, so it has to
  // be answered before the header checks below.
  if (request.method == "OPTIONS") {
    BridgeResponse r = scheme_answer(origin);
    r.headers["Access-Control-Allow-Headers"] = "*";
    r.headers["Access-Control-Allow-Methods"] = "POST, OPTIONS";
    return r;
  }
  if (request.method != "POST") {
    BridgeResponse r = scheme_answer(origin);
    r.status = 405;
    r.content_type = "text/plain";
    r.body = bytes_of("only POST and OPTIONS are allowed");
    return r;
  }
  // Nothing of an oversized call is looked at: its body was not even read whole.
  if (request.body_over_limit) return scheme_fault(origin, over_limit_text("the request body"));
  auto header = [&](std::string_view name) -> const std::string* {
    auto it = request.headers.find(std::string(name));
    return it == request.headers.end() ? nullptr : &it->second;
  };
  // All four headers are checked before any is used, which is why the later `*header(...)` calls
  // need no null test.
  for (std::string_view name :
       {kKeyHeader, std::string_view("origin"), kCallbackHeader, kErrorHeader}) {
    const std::string* value = header(name);
    if (!value) return scheme_fault(origin, "missing header " + std::string(name));
    if (!utf8::is_valid(*value)) {
      return scheme_fault(origin, "invalid header " + std::string(name) + ": not text");
    }
  }
  IncomingCall call;
  for (auto [name, out] :
       {std::pair{kCallbackHeader, &call.callback}, std::pair{kErrorHeader, &call.error}}) {
    auto number = decimal(*header(name));
    if (auto* fault = std::get_if<std::string_view>(&number)) {
      return scheme_fault(origin,
                          "invalid header " + std::string(name) + ": " + std::string(*fault));
    }
    *out = std::get<std::uint64_t>(number);
  }
  // Parsed only to refuse a bad origin early; the result is dropped and the text itself becomes
  // the caller, which BridgeIntake parses through its own cache.
  if (auto parsed = url::parse(*header("origin")); !parsed) {
    return scheme_fault(origin, "invalid header origin: " + parsed.error().message);
  }
  // This header is optional. When it is absent, call.document stays empty and handle_scheme skips
  // its comparison with the window's current document.
  if (const std::string* document = header(kDocumentHeader)) {
    if (!utf8::is_valid(*document)) {
      return scheme_fault(origin, "invalid header " + std::string(kDocumentHeader) + ": not text");
    }
    call.document = *document;
  }
  const std::string* type = header("content-type");
  const std::string media = type ? media_type(*type) : std::string();
  if (media == "application/json") {
    auto args = parse_json(view_of(request.body));
    if (!args) return scheme_fault(origin, "the body is not valid JSON");
    call.args = std::move(*args);
  } else if (media == "application/octet-stream") {
    // Raw bytes are taken as they are, even when there are none; an empty JSON body, by contrast,
    // is refused above.
    call.raw = std::move(request.body);
  } else {
    return scheme_fault(origin, "unknown content type");
  }
  std::string_view path = request.path;
  if (path.starts_with('/')) path.remove_prefix(1);
  call.command = utf8::percent_decode(path);
  // Checked after decoding, since escapes made of plain ASCII such as `%FF` can produce bytes that
  // are not UTF-8.
  if (!utf8::is_valid(call.command)) return scheme_fault(origin, "invalid command: not UTF-8");
  call.invoke_key = *header(kKeyHeader);
  call.caller = *header("origin");
  return call;
}

// The message counterpart of read_scheme_request. It leaves call.caller empty, because the message
// itself cannot prove who sent it; handle_message fills it in from the current document.
std::variant<IncomingCall, MessageFault> read_message(const BridgeRequest& request) {
  if (request.body_over_limit) return MessageFault{over_limit_text("the message")};
  auto message = parse_json(view_of(request.body));
  if (!message || !message->is_object()) {
    return MessageFault{"the message is not a JSON object"};
  }
  // The members are moved out of the parsed message, which is dropped after.
  json& m = *message;
  auto member = [&](json& object, const char* name) -> json* {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
  };
  json* cmd = member(m, "cmd");
  json* callback = member(m, "callback");
  json* error = member(m, "error");
  json* payload = member(m, "payload");
  json* options = member(m, "options");
  json* key = member(m, "invokeKey");
  json* document = options && options->is_object() ? member(*options, "document") : nullptr;
  // With all six names found, a size of 6 rules out extra members. The ids must be non-negative
  // integers, while payload may be any JSON value, null included. Each pointer is tested before it
  // is used, so the order within the condition matters. A missing document passes here, but
  // handle_message then runs nothing.
  if (m.size() != 6 || !cmd || !cmd->is_string() || !callback || !callback->is_number_unsigned() ||
      !error || !error->is_number_unsigned() || !payload || !options || !options->is_object() ||
      !key || !key->is_string() || (document && !document->is_string())) {
    return MessageFault{
        "the message does not have the members cmd, callback, error, payload, options and "
        "invokeKey"};
  }
  IncomingCall call;
  // The parser accepts only UTF-8 text, so the command is text.
  call.command = std::move(cmd->get_ref<std::string&>());
  call.invoke_key = std::move(key->get_ref<std::string&>());
  call.callback = callback->get<std::uint64_t>();
  call.error = error->get<std::uint64_t>();
  call.args = std::move(*payload);
  if (document) call.document = std::move(document->get_ref<std::string&>());
  return call;
}

// Token and value are written as JSON literals, so quotes inside them cannot end the argument
// early. Token "d1", id 7 and value {"a":1} give `window.__ZK_IPC_REPLY__("d1",7,{"a":1})`.
std::string page_callback_script(std::string_view document, std::uint64_t id, const json& value) {
  return "window.__ZK_IPC_REPLY__(" + json_text(std::string(document)) + "," + std::to_string(id) +
         "," + json_text(value) + ")";
}

std::string console_error_script(std::string_view text) {
  return "console.error(" + json_text(std::string(text)) + ")";
}

// Works whichever script runs first. If the adopt function is there already, it gets the token at
// once; if not, the token is left in a property for later. That property is configurable, so it
// can still be deleted or redefined after it has been read.
std::string document_token_script(std::string_view token) {
  return "(function (t) {"
         " var adopt = window.__ZK_DOCUMENT__;"
         " if (typeof adopt === \"function\") adopt(t);"
         " else Object.defineProperty(window, \"__ZK_DOCUMENT_EARLY__\","
         " { value: t, configurable: true });"
         "})(" +
         json_text(std::string(token)) + ")";
}

}  // namespace zk::host::bridge
