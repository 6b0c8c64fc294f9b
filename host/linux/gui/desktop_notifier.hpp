#pragma once
// Desktop notifications through the session's notification service
// (org.freedesktop.Notifications on the session bus), with actions the user can pick.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "glib_owner.hpp"

namespace zk::host {

class DesktopNotifier {
 public:
  // Called with the key of the action the user picked; "default" is a click on the
  // notification itself.
  using ActionHandler = std::function<void(const std::string& action)>;
  struct Action {
    std::string key;
    std::string label;
  };

  DesktopNotifier() = default;
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;
  ~DesktopNotifier();

  // Shows a notification. `body` is plain text (escaped for services that read markup).
  // Without a notification service nothing is shown and nothing fails.
  void show(const std::string& summary, const std::string& body, std::vector<Action> actions,
            ActionHandler on_action);

 private:
  struct Pending {
    std::string summary;
    std::string body;
    std::vector<Action> actions;
    ActionHandler on_action;
  };
  void send(Pending note);
  static void on_bus(GObject*, GAsyncResult* result, gpointer self);
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer self);

  glib::Object<GDBusConnection> bus_;
  bool connecting_ = false;
  bool no_bus_ = false;
  guint subscription_ = 0;
  std::vector<Pending> queued_;
  std::map<std::uint32_t, ActionHandler> handlers_;  // by the service's notification id
};

}  // namespace zk::host
