#pragma once
// Downloads of the window's pages: admitted only for the dashboard, saved into the user's
// Downloads folder under a temporary name and moved into place (never over an existing
// file) when complete, with progress in the window and a desktop notice at the end.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <string>

#include "desktop_notifier.hpp"

namespace zk::host {

class GuiHost;

class Downloads {
 public:
  struct Hooks {
    // The label of the window that shows `view`; empty when none does.
    std::function<std::string(WebKitWebView*)> window_of;
    // Shows a saved file in the file manager.
    std::function<void(const std::string& path)> reveal;
  };

  Downloads(DesktopNotifier& notifier, Hooks hooks);
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  // Takes over every download of `context`'s pages; `host` decides which are admitted.
  void attach(WebKitWebContext* context, GuiHost& host);

  // The widget to put in the window for `view`: the view with room for the progress bar.
  // Top-level responses that the engine cannot show become downloads; the window's
  // navigation handler must be connected to `view` before.
  static GtkWidget* frame(WebKitWebView* view);

 private:
  struct Transfer;
  bool admitted(WebKitWebView* view, const std::string& uri);
  void on_started(WebKitDownload* download);
  void on_finished(WebKitDownload* download);
  void show_progress(WebKitWebView* view);
  // The bar names the file and the reason; one stderr line says the same.
  void show_failure(WebKitWebView* view, const std::string& name, const std::string& reason);
  void notify_saved(const std::string& path);

  GuiHost* host_ = nullptr;
  DesktopNotifier& notifier_;
  Hooks hooks_;
  std::string folder_;
  std::map<WebKitDownload*, Transfer*> transfers_;
};

}  // namespace zk::host
