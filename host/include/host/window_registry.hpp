#pragma once
// The windows the application holds and those being made, each with its navigation handler.
// Found by label from any thread; changed on the event loop's thread only.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/window.hpp"

namespace zk::host {

class WindowRegistry {
 public:
  // Takes `label` for a window being made; false when a window holds it or is being made
  // with it. From here on its navigations follow `on_navigation`.
  bool reserve(const std::string& label, NavigationHandler on_navigation);
  // Ends the making of the window `label`; true when the user closed it meanwhile (then it
  // must not be held: its close has happened).
  bool end_creation(std::string_view label);
  // Holds a finished window.
  std::shared_ptr<Window> hold(std::shared_ptr<Window> window, NavigationHandler on_navigation);

  std::shared_ptr<Window> find(std::string_view label) const;
  // The navigation handler of a window held or being made (an empty one lets pages go
  // anywhere); nothing for a window the registry does not know.
  std::optional<NavigationHandler> navigation_handler(std::string_view label) const;

  struct Removed {
    std::shared_ptr<Window> window;  // null when no such window was held
    bool none_left = false;
  };
  // The window `label` closed: it is forgotten (a window still being made is marked closed).
  Removed remove(std::string_view label);

 private:
  struct InCreation {
    NavigationHandler on_navigation;
    bool closed = false;
  };
  mutable std::mutex mutex_;
  std::vector<std::pair<std::shared_ptr<Window>, NavigationHandler>> windows_;
  std::map<std::string, InCreation, std::less<>> in_creation_;
};

}  // namespace zk::host
