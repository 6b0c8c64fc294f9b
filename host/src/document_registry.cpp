/*
 * Tracks which document each window shows and which event listeners its pages added. `start` gives
 * a new document a random token and drops the previous document's listeners, so a holder of an old
 * token can tell that its page is gone by comparing it with `current`. `mutex_` guards both
 * collections and is released before the event bus is called.
 */
#include "host/document_registry.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/random.hpp"

namespace zk::host {

namespace {

// A fresh document token: 16 random bytes as hex. Empty when the system gives no randomness.
std::string new_document_token() {
  std::array<std::uint8_t, 16> bytes{};
  if (!fill_random(bytes)) return {};
  constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (std::uint8_t b : bytes) {
    // The high half comes first, so 0x4f becomes "4f" and the token has 32 characters.
    token += kHex[b >> 4];
    token += kHex[b & 0xF];
  }
  return token;
}

}  // namespace

std::string DocumentRegistry::start(std::string_view window_label, const std::string& url) {
  std::string token = new_document_token();
  {
    std::lock_guard lock(mutex_);
    if (token.empty()) {
      // No longer the previous document, even without a token.
      if (auto found = documents_.find(window_label); found != documents_.end()) {
        documents_.erase(found);
      }
    } else {
      documents_.insert_or_assign(std::string(window_label), DocumentInfo{token, url});
    }
  }
  // Called outside the block above because `drop_listeners` locks `mutex_` itself.
  drop_listeners(window_label);
  return token;
}

std::optional<DocumentInfo> DocumentRegistry::current(std::string_view window_label) const {
  std::lock_guard lock(mutex_);
  auto found = documents_.find(window_label);
  if (found == documents_.end()) return std::nullopt;
  return found->second;
}

void DocumentRegistry::add_listener(std::string_view window_label, EventId id) {
  std::lock_guard lock(mutex_);
  listeners_.emplace_back(std::string(window_label), id);
}

bool DocumentRegistry::remove_listener(std::string_view window_label, EventId id) {
  {
    std::lock_guard lock(mutex_);
    auto found = std::ranges::find_if(listeners_, [&](const auto& entry) {
      return entry.first == window_label && entry.second == id;
    });
    // An id that belongs to another window is not found either, so its listener stays on the bus.
    if (found == listeners_.end()) return false;
    listeners_.erase(found);
  }
  events_.unlisten(id);
  return true;
}

void DocumentRegistry::forget(std::string_view window_label) {
  {
    std::lock_guard lock(mutex_);
    if (auto found = documents_.find(window_label); found != documents_.end()) {
      documents_.erase(found);
    }
  }
  drop_listeners(window_label);
}

void DocumentRegistry::drop_listeners(std::string_view window_label) {
  // The ids are collected under the lock and unlistened after it.
  std::vector<EventId> ids;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [&](const auto& entry) {
      if (entry.first != window_label) return false;
      ids.push_back(entry.second);
      return true;
    });
  }
  for (EventId id : ids) events_.unlisten(id);
}

}  // namespace zk::host
