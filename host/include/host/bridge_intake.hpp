#pragma once
// The native side of the page command bridge: takes a request from either transport, reads
// it, finds the calling document, runs the call-intake checks and hands an admitted call to
// its service. Every request is answered at most once; no request, whatever it holds, ends
// the process.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "access/access_table.hpp"
#include "access/intake.hpp"
#include "host/backend.hpp"
#include "host/document_registry.hpp"
#include "host/service.hpp"

namespace zk::host {

// Reads a call as the engine handed it over: header names in lower case, the caller's origin
// from the engine's Origin header (requests) or its record of the sender (messages), never
// from text the page chose, and the body read no further than kMaxBridgeCallBytes (a larger
// one is marked over the limit, with nothing of it kept).
BridgeRequest read_engine_call(EngineCall call);

// A responder that answers the engine at most once, and abandons the call in the engine when
// the last copy of it goes without an answer.
std::function<void(BridgeResponse)> answer_once(EngineReply reply);

class BridgeIntake {
 public:
  // The outcome of handing a call to the services.
  enum class Dispatched { kHandled, kNoService, kUnknownCommand };

  struct Hooks {
    // The window's current top-level document; nothing before its first one is committed.
    std::function<std::optional<DocumentInfo>(std::string_view window_label)> current_document;
    // Runs an admitted "plugin:" call on the service named `service`.
    std::function<Dispatched(std::string_view service, PageCall& call, Responder& respond)>
        dispatch;
    // Writes one line to the process's error output (lines a page can provoke included: the
    // writer limits how often).
    std::function<void(std::string_view line)> log;
  };

  BridgeIntake(std::string_view invoke_key, const access::AccessTable& table,
               access::LocalOriginRules rules, Hooks hooks);

  // Calls `respond` at most once: not at all for a dropped call. Anything that goes wrong
  // inside is answered as an error (when the call was not answered yet) and logged.
  void handle(BridgeRequest request, std::function<void(BridgeResponse)> respond) noexcept;

 private:
  void handle_scheme(BridgeRequest& request, const std::function<void(BridgeResponse)>& respond,
                     std::function<void()>& on_failure);
  void handle_message(BridgeRequest& request, const std::function<void(BridgeResponse)>& respond,
                      std::function<void()>& on_failure);
  struct Admitted;
  // Runs a call unless the same call ran or runs already (then it gets that call's reply).
  // `send` delivers a reply on the call's transport and returns the size it sent.
  void run_once(Admitted call, bool message,
                const std::function<std::size_t(const PageReply&)>& send);
  void intake(Admitted call, const Responder& reply);
  void log(std::string_view line);

  std::string_view invoke_key_;
  const access::AccessTable& table_;
  access::LocalOriginRules rules_;
  Hooks hooks_;
  // The calls run lately, so that the same call on the other transport is not run again.
  // Shared with the replies, which may come after the intake is gone.
  class RanCalls;
  std::shared_ptr<RanCalls> ran_;
  // The caller's URL as last parsed: a window's calls come from one document at a time, so
  // the same text arrives call after call.
  class ParsedCallers;
  std::shared_ptr<ParsedCallers> callers_;
};

}  // namespace zk::host
