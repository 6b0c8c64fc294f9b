#pragma once
// What the window's pages may ask for: notifications, for the dashboard only, after the user
// said so once (the answer kept in the profile); every other permission is refused without a
// prompt. Granted notifications go to the desktop's notification service.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <string>

#include "desktop_notifier.hpp"

namespace zk::host {

class GuiHost;

class Permissions {
 public:
  // The label of the window that shows `view`; empty when none does.
  using WindowOf = std::function<std::string(WebKitWebView*)>;

  Permissions(DesktopNotifier& notifier, WindowOf window_of);
  Permissions(const Permissions&) = delete;
  Permissions& operator=(const Permissions&) = delete;

  // `store` is the profile file that keeps the answers.
  void attach(WebKitWebContext* context, GuiHost& host, std::string store);
  void attach(GtkWidget* window, WebKitWebView* view);

 private:
  void load();
  void save() const;
  // The dashboard origin of the page that `view` shows; empty for any other page.
  std::string dashboard_origin(WebKitWebView* view);
  gboolean on_request(GtkWidget* window, WebKitWebView* view, WebKitPermissionRequest* request);
  gboolean on_notification(GtkWidget* window, WebKitWebView* view,
                           WebKitNotification* notification);

  DesktopNotifier& notifier_;
  WindowOf window_of_;
  GuiHost* host_ = nullptr;
  std::string store_;
  std::map<std::string, bool> answers_;  // origin -> notifications allowed
};

}  // namespace zk::host
