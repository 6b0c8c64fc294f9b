// The application's side of the page command bridge: the intake wired to the services, and
// each window's new top-level documents.
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/burst_log.hpp"
#include "host/app.hpp"
#include "host/bridge_wire.hpp"

namespace zk::host {

// Wires an intake to the application through three hooks, then feeds it. An engine call is read
// into a request, paired with a responder that answers at most once, and handed to the intake,
// which comes back through the hooks for the window's current document, the service and the log.
// start_bridge must run before bridge or bridge_call, since both go through intake_.
// document_started records the document whose token the intake later compares with a call's.
void App::start_bridge() {
  BridgeIntake::Hooks hooks;
  hooks.current_document = [this](std::string_view label) { return documents_.current(label); };
  hooks.dispatch = [this](std::string_view name, PageCall& call, Responder& respond) {
    Service* service = this->service(name);
    if (!service) return BridgeIntake::Dispatched::kNoService;
    return service->handle(*this, call, respond) ? BridgeIntake::Dispatched::kHandled
                                                 : BridgeIntake::Dispatched::kUnknownCommand;
  };
  // A page can provoke these lines at will: one per burst of the same line.
  struct Lines {
    std::mutex mutex;
    BurstLog burst;
  };
  // The state sits behind a shared_ptr because a mutex cannot be copied: the lambda stays
  // copyable, and its copies share one burst record.
  hooks.log = [lines = std::make_shared<Lines>()](std::string_view line) {
    std::optional<std::string> out;
    {
      std::lock_guard lock(lines->mutex);
      out = lines->burst.line(line, BurstLog::Clock::now());
    }
    if (!out) return;
    std::fprintf(stderr, "%s\n", out->c_str());
    std::fflush(stderr);
  };
  intake_ = std::make_unique<BridgeIntake>(invoke_key_, context_->access,
                                           local_origin_rules(platform_.origin), std::move(hooks));
}

void App::bridge(BridgeRequest request, std::function<void(BridgeResponse)> respond) {
  intake_->handle(std::move(request), std::move(respond));
}

void App::bridge_call(EngineCall call, EngineReply reply) {
  bridge(read_engine_call(std::move(call)), answer_once(std::move(reply)));
}

std::string App::document_started(const std::string& window_label, const std::string& url) {
  const std::string token = documents_.start(window_label, url);
  load_step(window_label, LoadStep::kCommitted, url);
  // With an empty token there is nothing for the page to adopt, so the script is empty too.
  return token.empty() ? std::string() : bridge::document_token_script(token);
}

}  // namespace zk::host
