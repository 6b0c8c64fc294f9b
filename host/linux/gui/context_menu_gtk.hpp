#pragma once
// The window's context menu rules.

#include <webkit2/webkit2.h>

namespace zk::host {

// Removes from `menu` every item that would open a second window, and the inspector unless
// `developer_tools`. Nested menus are filtered too.
void filter_context_menu(WebKitContextMenu* menu, bool developer_tools);

}  // namespace zk::host
