/*
 * Keeps the held windows and the labels still being created, with their navigation handlers, under
 * one mutex. A label is claimed by reserve and given up by end_creation, while hold adds the
 * window itself. When remove meets a label in creation it leaves a mark that end_creation returns,
 * so the creator learns of the close.
 */
#include "host/window_registry.hpp"

#include <algorithm>

namespace zk::host {

bool WindowRegistry::reserve(const std::string& label, NavigationHandler on_navigation) {
  std::lock_guard lock(mutex_);
  const bool held = std::ranges::any_of(
      windows_, [&label](const auto& entry) { return entry.first->label() == label; });
  // Both collections are checked under one lock, so of two threads reserving the same label only
  // one succeeds.
  if (held || in_creation_.contains(label)) return false;
  in_creation_.emplace(label, InCreation{std::move(on_navigation)});
  return true;
}

bool WindowRegistry::end_creation(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto found = in_creation_.find(label);
  if (found == in_creation_.end()) return false;
  // Read before the erase, which destroys the entry.
  const bool closed = found->second.closed;
  in_creation_.erase(found);
  return closed;
}

std::shared_ptr<Window> WindowRegistry::hold(std::shared_ptr<Window> window,
                                             NavigationHandler on_navigation) {
  std::lock_guard lock(mutex_);
  windows_.emplace_back(std::move(window), std::move(on_navigation));
  return windows_.back().first;
}

std::shared_ptr<Window> WindowRegistry::find(std::string_view label) const {
  std::lock_guard lock(mutex_);
  for (const auto& entry : windows_) {
    if (entry.first->label() == label) return entry.first;
  }
  return nullptr;
}

std::optional<NavigationHandler> WindowRegistry::navigation_handler(std::string_view label) const {
  std::lock_guard lock(mutex_);
  std::optional<NavigationHandler> handler;
  for (const auto& [window, on_navigation] : windows_) {
    if (window->label() == label) handler = on_navigation;
  }
  if (auto found = in_creation_.find(label); found != in_creation_.end()) {
    // The handler of an entry in creation wins over that of a held window.
    handler = found->second.on_navigation;
  }
  return handler;
}

WindowRegistry::Removed WindowRegistry::remove(std::string_view label) {
  std::lock_guard lock(mutex_);
  Removed removed;
  if (auto found = in_creation_.find(label); found != in_creation_.end()) {
    found->second.closed = true;
  }
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->first->label() == label) {
      // Moved out to the caller, so that a last reference does not end under the lock.
      removed.window = std::move(it->first);
      windows_.erase(it);
      break;
    }
  }
  // Labels in creation do not count: with one window held and another in creation, removing the
  // held one gives true.
  removed.none_left = windows_.empty();
  return removed;
}

}  // namespace zk::host
