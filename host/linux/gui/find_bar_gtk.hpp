#pragma once
// Find in page: Ctrl+F opens a small bar over the page's top right corner. Typing searches
// (case-insensitive, wrapping around) with the engine's find controller and shows how many
// matches there are; Enter or the down arrow goes to the next match, Shift+Enter or the up
// arrow to the previous one, Escape or the close button closes the bar and clears the
// highlights.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace zk::host {

// The widget to put in `window` in place of `content` (which shows `view`): `content` with the
// find bar over it. The bar lives as long as the view.
GtkWidget* with_find_bar(GtkWidget* window, WebKitWebView* view, GtkWidget* content);

}  // namespace zk::host
