/*
 * Delivers named events to the listeners registered for exactly that name. `listen` and `emit`
 * refuse names that break the character rules, so a misspelt character shows up as an error and
 * not as silence. `mutex_` guards the listener list and the id counter.
 */
#include "host/event_bus.hpp"

#include <algorithm>

namespace zk::host {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

Result<EventId> EventBus::listen(std::string_view name, EventHandler handler) {
  if (!is_valid_event_name(name)) {
    return fail("invalid event name \"" + std::string(name) +
                "\": only letters, digits, '-', '/', ':' and '_' are allowed");
  }
  std::lock_guard lock(mutex_);
  // Ids count up under the lock, so two listeners do not share one.
  EventId id = next_id_++;
  listeners_.push_back(Listener{id, std::string(name), std::move(handler)});
  return id;
}

void EventBus::unlisten(EventId id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [id](const Listener& l) { return l.id == id; });
}

Result<void> EventBus::emit(std::string_view name, std::string_view payload) {
  if (!is_valid_event_name(name)) {
    return fail("invalid event name \"" + std::string(name) + "\"");
  }
  // Handlers run outside the lock so that they may listen, unlisten or emit themselves.
  std::vector<EventHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& l : listeners_) {
      if (l.name == name) handlers.push_back(l.handler);
    }
  }
  // Handlers run on the emitting thread in the order they were added. They are copies, so one that
  // is unlistened during the emit may still run.
  for (auto& h : handlers) h(payload);
  return {};
}

std::size_t EventBus::listener_count(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(
      listeners_.begin(), listeners_.end(), [name](const Listener& l) { return l.name == name; }));
}

}  // namespace zk::host
