// The native side of the page command bridge: both transports, the request checks, the
// call intake against the access table, dispatch to the services, and the replies.
#include <cstdio>
#include <string>

#include "base/utf8.hpp"
#include "host/app.hpp"
#include "platform.hpp"

namespace zk::host {

namespace {

using nlohmann::json;

constexpr std::string_view kKeyHeader = "zk-invoke-key";
constexpr std::string_view kCallbackHeader = "zk-callback";
constexpr std::string_view kErrorHeader = "zk-error";
constexpr std::string_view kReplyHeader = "Zk-Response";

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

bool is_decimal(std::string_view text) {
  if (text.empty() || text.size() > 19) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The headers every scheme answer carries: the caller may read the reply and its marker.
BridgeResponse scheme_answer(const std::string& origin) {
  BridgeResponse r;
  r.headers["Access-Control-Allow-Origin"] = origin.empty() ? "*" : origin;
  r.headers["Access-Control-Expose-Headers"] = std::string(kReplyHeader);
  return r;
}

BridgeResponse scheme_reply(const std::string& origin, const PageReply& reply) {
  BridgeResponse r = scheme_answer(origin);
  r.headers[std::string(kReplyHeader)] = reply.ok ? "ok" : "error";
  r.content_type = "application/json";
  r.body = bytes_of(reply.body.dump());
  return r;
}

BridgeResponse scheme_fault(const std::string& origin, std::string text) {
  BridgeResponse r = scheme_answer(origin);
  r.status = 400;
  r.headers[std::string(kReplyHeader)] = "error";
  r.content_type = "text/plain";
  r.body = bytes_of(text);
  return r;
}

// A script for the message transport: runs the page's function registered under `id`.
BridgeResponse message_reply(std::uint64_t id, const json& value) {
  BridgeResponse r;
  r.body = bytes_of("window.__ZK_IPC_REPLY__(" + std::to_string(id) + "," + value.dump() + ")");
  return r;
}

}  // namespace

void App::bridge(BridgeRequest request, std::function<void(BridgeResponse)> respond) {
  struct Call {
    std::string command;
    std::string key;
    std::string caller;
    PageCall page;
  } call;
  std::function<void(PageReply)> reply;

  if (request.method == "MESSAGE") {
    // Message transport: one JSON object with six members. Anything else is dropped, and the
    // reason goes to the page's console.
    json message = json::parse(request.body.begin(), request.body.end(), nullptr, false);
    std::string fault;
    if (message.is_discarded() || !message.is_object()) {
      fault = "the message is not a JSON object";
    } else if (message.size() != 6 || !message.contains("cmd") || !message["cmd"].is_string() ||
               !message.contains("callback") || !message["callback"].is_number_unsigned() ||
               !message.contains("error") || !message["error"].is_number_unsigned() ||
               !message.contains("payload") || !message.contains("options") ||
               !message["options"].is_object() || !message.contains("invokeKey") ||
               !message["invokeKey"].is_string()) {
      fault =
          "the message does not have the members cmd, callback, error, payload, options and "
          "invokeKey";
    }
    if (!fault.empty()) {
      BridgeResponse r;
      r.body = bytes_of("console.error(" + json("invalid command message: " + fault).dump() + ")");
      respond(std::move(r));
      return;
    }
    call.command = message["cmd"].get<std::string>();
    call.key = message["invokeKey"].get<std::string>();
    call.caller = request.origin;
    call.page.args = message["payload"];
    auto ok_id = message["callback"].get<std::uint64_t>();
    auto error_id = message["error"].get<std::uint64_t>();
    reply = [respond, ok_id, error_id](PageReply r) {
      respond(message_reply(r.ok ? ok_id : error_id, r.body));
    };
  } else {
    const std::string& origin = request.origin;
    if (request.method == "OPTIONS") {
      BridgeResponse r = scheme_answer(origin);
      r.headers["Access-Control-Allow-Headers"] = "*";
      r.headers["Access-Control-Allow-Methods"] = "POST, OPTIONS";
      respond(std::move(r));
      return;
    }
    if (request.method != "POST") {
      BridgeResponse r = scheme_answer(origin);
      r.status = 405;
      r.content_type = "text/plain";
      r.body = bytes_of("only POST and OPTIONS are allowed");
      respond(std::move(r));
      return;
    }
    auto header = [&](std::string_view name) -> const std::string* {
      auto it = request.headers.find(std::string(name));
      return it == request.headers.end() ? nullptr : &it->second;
    };
    for (std::string_view name :
         {kKeyHeader, std::string_view("origin"), kCallbackHeader, kErrorHeader}) {
      if (!header(name)) {
        respond(scheme_fault(origin, "missing header " + std::string(name)));
        return;
      }
    }
    for (std::string_view name : {kCallbackHeader, kErrorHeader}) {
      if (!is_decimal(*header(name))) {
        respond(scheme_fault(origin, "invalid header " + std::string(name) + ": not a number"));
        return;
      }
    }
    if (auto parsed = url::parse(origin); !parsed) {
      respond(scheme_fault(origin, "invalid header origin: " + parsed.error().message));
      return;
    }
    const std::string* type = header("content-type");
    std::string media = type ? type->substr(0, type->find(';')) : std::string();
    if (media == "application/json") {
      call.page.args = json::parse(request.body.begin(), request.body.end(), nullptr, false);
      if (call.page.args.is_discarded()) {
        respond(scheme_fault(origin, "the body is not valid JSON"));
        return;
      }
    } else if (media == "application/octet-stream") {
      call.page.raw = std::move(request.body);
    } else {
      respond(scheme_fault(origin, "unknown content type"));
      return;
    }
    std::string path = request.path.starts_with('/') ? request.path.substr(1) : request.path;
    call.command = utf8::percent_decode(path);
    call.key = *header(kKeyHeader);
    call.caller = origin;
    reply = [respond, origin](PageReply r) { respond(scheme_reply(origin, r)); };
  }

  // The call intake, in its fixed order.
  auto caller = url::parse(call.caller);
  if (!caller) {
    reply(PageReply::failure("the caller's origin is not a valid URL"));
    return;
  }
  const std::string& label = request.window_label;
  access::IntakeRequest intake{call.command, call.key, *caller, label, label};
  auto decision =
      access::decide_intake(intake, invoke_key_, context_->access, platform::local_origin_rules());
  if (auto* drop = std::get_if<access::Drop>(&decision)) {
    std::fprintf(stderr, "%s\n", drop->log_line.c_str());
    return;
  }
  if (auto* refuse = std::get_if<access::Refuse>(&decision)) {
    reply(PageReply::failure(refuse->text));
    return;
  }
  if (auto* app_command = std::get_if<access::DispatchApp>(&decision)) {
    // The application defines no commands of its own.
    reply(PageReply::failure(access::command_not_found_text(app_command->command)));
    return;
  }
  auto& dispatch = std::get<access::Dispatch>(decision);
  Service* service = this->service(dispatch.service);
  if (!service) {
    reply(PageReply::failure(access::plugin_not_found_text(dispatch.service)));
    return;
  }
  call.page.command = dispatch.command;
  call.page.window_label = label;
  call.page.webview_label = label;
  call.page.grants = std::move(dispatch.grants);
  Responder responder = reply;
  if (!service->handle(*this, call.page, responder)) {
    reply(PageReply::failure(access::command_not_found_text(dispatch.command)));
  }
}

}  // namespace zk::host
