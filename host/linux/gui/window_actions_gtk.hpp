#pragma once
// What a user of a desktop app expects of the window around the page: zoom keys and
// Ctrl+wheel (the level kept in the profile), Ctrl+P to print, F5 / Ctrl+R to reload
// (Ctrl+Shift+R past the cache), Alt+Left / Alt+Right and the mouse's back and forward
// buttons through the window's history, a context menu without items that would open a
// second window, and the web inspector only in development variants.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace zk::host {

struct WindowActionOptions {
  std::string zoom_file;         // where the zoom level is kept
  bool developer_tools = false;  // development variants only
};

// Installs the window's keys, zoom and context-menu rules on `window` showing `view`. Lives
// as long as the view.
void install_window_actions(GtkWidget* window, WebKitWebView* view,
                            const WindowActionOptions& options);

}  // namespace zk::host
