// The application's side of the page command bridge: the intake wired to the services, and
// the top-level documents of the windows, which own the page's listeners and replies.
#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/burst_log.hpp"
#include "base/random.hpp"
#include "host/app.hpp"
#include "host/bridge_wire.hpp"

namespace zk::host {

namespace {

// A fresh document token: 16 random bytes as hex. Empty when the system gives no randomness.
std::string new_document_token() {
  std::array<std::uint8_t, 16> bytes{};
  if (!fill_random(bytes)) return {};
  constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (std::uint8_t b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 0xF];
  }
  return token;
}

}  // namespace

void App::start_bridge() {
  BridgeIntake::Hooks hooks;
  hooks.current_document = [this](std::string_view label) { return document(label); };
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
  std::string token = new_document_token();
  {
    std::lock_guard lock(documents_mutex_);
    if (token.empty()) {
      // Without a token the document cannot use the message channel; it is still no longer
      // the previous document.
      documents_.erase(window_label);
    } else {
      documents_[window_label] = DocumentInfo{token, url};
    }
  }
  // Nothing of the previous document's listeners reaches the new one.
  drop_page_listeners(window_label);
  load_step(window_label, LoadStep::kCommitted, url);
  return token.empty() ? std::string() : bridge::document_token_script(token);
}

std::optional<DocumentInfo> App::document(std::string_view window_label) const {
  std::lock_guard lock(documents_mutex_);
  auto it = documents_.find(window_label);
  if (it == documents_.end()) return std::nullopt;
  return it->second;
}

void App::add_page_listener(std::string_view window_label, EventId id) {
  std::lock_guard lock(documents_mutex_);
  page_listeners_.emplace_back(std::string(window_label), id);
}

bool App::remove_page_listener(std::string_view window_label, EventId id) {
  {
    std::lock_guard lock(documents_mutex_);
    auto it = std::ranges::find_if(page_listeners_, [&](const auto& entry) {
      return entry.first == window_label && entry.second == id;
    });
    if (it == page_listeners_.end()) return false;
    page_listeners_.erase(it);
  }
  events_.unlisten(id);
  return true;
}

void App::drop_page_listeners(std::string_view window_label) {
  std::vector<EventId> ids;
  {
    std::lock_guard lock(documents_mutex_);
    std::erase_if(page_listeners_, [&](const auto& entry) {
      if (entry.first != window_label) return false;
      ids.push_back(entry.second);
      return true;
    });
  }
  for (EventId id : ids) events_.unlisten(id);
}

}  // namespace zk::host
