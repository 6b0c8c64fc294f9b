#pragma once
// The application's in-process event bus: named events with JSON payloads.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace zk::host {

using EventId = std::uint32_t;
// A listener receives the payload as JSON text, exactly as the emitter serialized it.
using EventHandler = std::function<void(std::string_view payload)>;

// Event names are made of ASCII letters, digits, "-", "/", ":" and "_", and are not empty.
bool is_valid_event_name(std::string_view name);

class EventBus {
 public:
  Result<EventId> listen(std::string_view name, EventHandler handler);
  void unlisten(EventId id);
  // Runs every listener of `name` on the calling thread, in registration order. The bus keeps
  // no past events: a listener added later never sees this one.
  Result<void> emit(std::string_view name, std::string_view payload);
  Result<void> emit(std::string_view name, const nlohmann::json& payload) {
    return emit(name, std::string_view(payload.dump()));
  }
  std::size_t listener_count(std::string_view name) const;

 private:
  struct Listener {
    EventId id;
    std::string name;
    EventHandler handler;
  };
  mutable std::mutex mutex_;
  std::vector<Listener> listeners_;
  EventId next_id_ = 1;
};

}  // namespace zk::host
