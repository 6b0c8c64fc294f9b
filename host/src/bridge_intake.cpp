// The native side of the page command bridge: the transports' requests in, one reply (or
// none) out.
#include "host/bridge_intake.hpp"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/url.hpp"
#include "host/bridge_wire.hpp"

namespace zk::host {

namespace {

constexpr std::string_view kInternalError = "the command failed: internal error";

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

BridgeResponse script_response(std::string_view script) {
  BridgeResponse r;
  r.body = bytes_of(script);
  return r;
}

// An exception's text for the error line: printable ASCII only, bounded.
std::string printable(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, 200)) out += (c >= 0x20 && c < 0x7F) ? c : '?';
  return out;
}

}  // namespace

BridgeRequest read_engine_call(EngineCall call) {
  BridgeRequest request;
  request.window_label = std::move(call.window_label);
  if (call.transport == BridgeTransport::kMessage) {
    request.method = "MESSAGE";
    // The channel names no sender of its own: the engine's record of the sending document.
    request.origin = std::move(call.sender);
  } else {
    request.method = call.method.empty() ? "GET" : std::move(call.method);
    request.path = std::move(call.path);
    for (auto& [name, value] : call.headers) {
      std::string lower = std::move(name);
      for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      request.headers[std::move(lower)] = std::move(value);
    }
    // The engine sets the Origin header; no page script can.
    if (auto origin = request.headers.find("origin"); origin != request.headers.end()) {
      request.origin = origin->second;
    }
  }
  if (call.length_at_least && *call.length_at_least > kMaxBridgeCallBytes) {
    request.body_over_limit = true;
  } else if (call.read) {
    std::uint8_t buffer[16384];
    for (;;) {
      const std::size_t n = call.read(buffer, sizeof buffer);
      if (n == 0 || !request.append_body(buffer, n)) break;
    }
  }
  return request;
}

std::function<void(BridgeResponse)> answer_once(EngineReply reply) {
  struct Pending {
    EngineReply reply;
    bool answered = false;
    explicit Pending(EngineReply r) : reply(std::move(r)) {}
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending() {
      if (!answered && reply.abandon) reply.abandon();
    }
  };
  auto pending = std::make_shared<Pending>(std::move(reply));
  return [pending](BridgeResponse response) {
    if (pending->answered) return;
    pending->answered = true;
    if (pending->reply.answer) pending->reply.answer(std::move(response));
  };
}

// The page sends a call as a message when its scheme request failed, with the same ids; the
// request can fail after the call ran (its reply lost on the way), and a message can even
// overtake the request it stands in for. Each call with the key is recorded, on either
// transport, and the same call arriving again (same document, ids and command, with the key)
// is answered with the call's reply, or joins it while it runs: a command runs once.
class BridgeIntake::RanCalls {
 public:
  // How many calls are remembered, and the largest reply (as sent) that is kept for a repeat.
  static constexpr std::size_t kCalls = 32;
  static constexpr std::size_t kLargestReply = std::size_t{64} * 1024;

  struct Call {
    std::string document;
    std::string command;
    std::uint64_t callback = 0;
    std::uint64_t error = 0;
    bool message = false;  // the transport it came on
    bool answered = false;
    std::optional<PageReply> reply;  // when answered and small enough to keep
    std::vector<Responder> repeats;  // repeats waiting for the reply
  };

  // The record that takes the reply of a call about to run; nothing when the same call ran or
  // runs already: then `repeat` gets that call's reply, now or when it comes.
  // Only the other transport repeats a call: on its own transport a page never sends one twice.
  std::shared_ptr<Call> admit(const std::string& document, const bridge::IncomingCall& incoming,
                              bool message, const Responder& repeat) {
    PageReply answer;
    {
      std::lock_guard lock(mutex_);
      auto found = std::ranges::find_if(calls_, [&](const auto& call) {
        return call->callback == incoming.callback && call->error == incoming.error &&
               call->document == document && call->command == incoming.command &&
               call->message != message;
      });
      if (found == calls_.end()) {
        auto call = std::make_shared<Call>();
        call->document = document;
        call->command = incoming.command;
        call->callback = incoming.callback;
        call->error = incoming.error;
        call->message = message;
        if (calls_.size() == kCalls) calls_.pop_front();
        calls_.push_back(call);
        return call;
      }
      Call& call = **found;
      if (!call.answered) {
        call.repeats.push_back(repeat);
        return nullptr;
      }
      answer = call.reply ? *call.reply : lost();
    }
    repeat(std::move(answer));
    return nullptr;
  }

  // Records the reply that `sent_size` bytes carried, and passes it to the repeats.
  void answered(Call& call, PageReply reply, std::size_t sent_size) {
    std::vector<Responder> repeats;
    {
      std::lock_guard lock(mutex_);
      if (call.answered) return;
      call.answered = true;
      repeats.swap(call.repeats);
      if (sent_size <= kLargestReply) call.reply = std::move(reply);
    }
    for (auto& repeat : repeats) repeat(call.reply ? *call.reply : lost());
  }

 private:
  static PageReply lost() {
    return PageReply::failure("the command ran, but its reply was too large to send again");
  }

  std::mutex mutex_;
  std::deque<std::shared_ptr<Call>> calls_;  // oldest first
};

// url::parse of a caller's text, kept for the text that comes next: the same text parses to
// the same URL, so the last one parsed is handed out again instead of parsing it anew. Only
// valid URLs are kept; an invalid one is parsed (and refused) each time.
class BridgeIntake::ParsedCallers {
 public:
  std::shared_ptr<const url::Url> parse(const std::string& text) {
    {
      std::lock_guard lock(mutex_);
      if (last_ && last_text_ == text) return last_;
    }
    auto parsed = url::parse(text);
    if (!parsed) return nullptr;
    auto kept = std::make_shared<const url::Url>(std::move(*parsed));
    std::lock_guard lock(mutex_);
    last_text_ = text;
    last_ = kept;
    return kept;
  }

 private:
  std::mutex mutex_;
  std::string last_text_;
  std::shared_ptr<const url::Url> last_;
};

BridgeIntake::BridgeIntake(std::string_view invoke_key, const access::AccessTable& table,
                           access::LocalOriginRules rules, Hooks hooks)
    : invoke_key_(invoke_key),
      table_(table),
      rules_(std::move(rules)),
      hooks_(std::move(hooks)),
      ran_(std::make_shared<RanCalls>()),
      callers_(std::make_shared<ParsedCallers>()) {}

struct BridgeIntake::Admitted {
  bridge::IncomingCall call;
  std::string window_label;
  std::string document;  // the calling document's token; empty when not known yet
};

void BridgeIntake::handle(BridgeRequest request,
                          std::function<void(BridgeResponse)> respond) noexcept {
  // Whoever answers, the request is answered once.
  auto answered = std::make_shared<bool>(false);
  std::function<void(BridgeResponse)> once =
      [answered, respond = std::move(respond)](BridgeResponse response) {
        if (*answered) return;
        *answered = true;
        respond(std::move(response));
      };
  // Answers the call as failed; set as soon as the transport's form of an answer is known.
  std::function<void()> on_failure;
  auto fail_call = [&](std::string_view what) noexcept {
    try {
      if (hooks_.log) hooks_.log("page call failed: " + printable(what));
      if (!*answered && on_failure) on_failure();
    } catch (...) {
      // Nothing more can be done for this call than saying so.
      std::fputs("page call failed, and so did answering it\n", stderr);
    }
  };
  try {
    if (request.method == "MESSAGE") {
      handle_message(request, once, on_failure);
    } else {
      handle_scheme(request, once, on_failure);
    }
  } catch (const std::exception& e) {
    fail_call(e.what());
  } catch (...) {
    fail_call("an unknown exception");
  }
}

void BridgeIntake::handle_scheme(BridgeRequest& request,
                                 const std::function<void(BridgeResponse)>& respond,
                                 std::function<void()>& on_failure) {
  const std::string fault_origin = request.origin;
  on_failure = [respond, fault_origin] {
    respond(bridge::scheme_fault(fault_origin, kInternalError));
  };
  auto read = bridge::read_scheme_request(request);
  if (auto* answer = std::get_if<BridgeResponse>(&read)) {
    respond(std::move(*answer));
    return;
  }
  auto& call = std::get<bridge::IncomingCall>(read);
  // The origin is the engine's, per request: a frame's request carries the frame's origin.
  // A request that names a document other than the window's current one comes from a
  // document that is gone; it is not run for the one that replaced it.
  auto document = hooks_.current_document(request.window_label);
  if (!call.document.empty() && (!document || document->token != call.document)) return;
  std::string token = document ? document->token : "";
  // Sends a reply; returns the size of what it sent.
  auto send = [respond, origin = call.caller](const PageReply& r) {
    BridgeResponse response = bridge::scheme_reply(origin, r.ok, r.body);
    const std::size_t size = response.body.size();
    respond(std::move(response));
    return size;
  };
  run_once(Admitted{std::move(call), request.window_label, std::move(token)}, false, send);
}

void BridgeIntake::handle_message(BridgeRequest& request,
                                  const std::function<void(BridgeResponse)>& respond,
                                  std::function<void()>& on_failure) {
  on_failure = [respond] {
    respond(script_response(bridge::console_error_script(kInternalError)));
  };
  auto read = bridge::read_message(request);
  if (auto* fault = std::get_if<bridge::MessageFault>(&read)) {
    // Dropped; the reason goes to the page's console.
    respond(
        script_response(bridge::console_error_script("invalid command message: " + fault->text)));
    return;
  }
  auto& call = std::get<bridge::IncomingCall>(read);
  // The channel says nothing about who posted: only the window's current top-level document
  // holds its token. Frames, and documents that are gone, do not.
  auto document = hooks_.current_document(request.window_label);
  if (!document || call.document.empty() || call.document != document->token) {
    if (!access::invoke_keys_equal(call.invoke_key, invoke_key_))
      log(access::invoke_key_mismatch_line());
    return;
  }
  call.caller = document->url;
  // A reply reaches the page only while the calling document is still the window's.
  auto send = [respond, current = hooks_.current_document, label = request.window_label,
               token = document->token, ok = call.callback,
               error = call.error](const PageReply& r) -> std::size_t {
    auto now = current(label);
    if (!now || now->token != token) return 0;
    std::string script = bridge::page_callback_script(token, r.ok ? ok : error, r.body);
    const std::size_t size = script.size();
    respond(script_response(script));
    return size;
  };
  on_failure = [send] { send(PageReply::failure(std::string(kInternalError))); };
  run_once(Admitted{std::move(call), request.window_label, document->token}, true, send);
}

void BridgeIntake::run_once(Admitted admitted, bool message,
                            const std::function<std::size_t(const PageReply&)>& send) {
  Responder reply = [send](const PageReply& r) { send(r); };
  // Only a call with the key is recorded or answered from the record: no other call may stand
  // for one of the page's.
  if (admitted.document.empty() ||
      !access::invoke_keys_equal(admitted.call.invoke_key, invoke_key_)) {
    intake(std::move(admitted), reply);
    return;
  }
  auto ran = ran_->admit(admitted.document, admitted.call, message, reply);
  if (!ran) return;
  intake(std::move(admitted), [send, ran, calls = ran_](PageReply r) {
    const std::size_t size = send(r);
    calls->answered(*ran, std::move(r), size);
  });
}

void BridgeIntake::log(std::string_view line) {
  if (hooks_.log) hooks_.log(line);
}

void BridgeIntake::intake(Admitted admitted, const Responder& reply) {
  auto& call = admitted.call;
  const std::shared_ptr<const url::Url> caller = callers_->parse(call.caller);
  if (!caller) {
    reply(PageReply::failure("the caller's origin is not a valid URL"));
    return;
  }
  const std::string& label = admitted.window_label;
  const access::IntakeRequest request{call.command, call.invoke_key, *caller, label, label};
  auto decision = access::decide_intake(request, invoke_key_, table_, rules_);
  if (auto* drop = std::get_if<access::Drop>(&decision)) {
    log(drop->log_line);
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
  PageCall page;
  page.command = dispatch.command;
  page.args = std::move(call.args);
  page.raw = std::move(call.raw);
  page.window_label = label;
  page.webview_label = label;
  page.document = std::move(admitted.document);
  page.grants = std::move(dispatch.grants);
  Responder respond = reply;
  switch (hooks_.dispatch(dispatch.service, page, respond)) {
    case Dispatched::kHandled:
      return;
    case Dispatched::kNoService:
      reply(PageReply::failure(access::plugin_not_found_text(dispatch.service)));
      return;
    case Dispatched::kUnknownCommand:
      reply(PageReply::failure(access::command_not_found_text(dispatch.command)));
      return;
  }
}

}  // namespace zk::host
