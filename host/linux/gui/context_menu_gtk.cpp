#include "context_menu_gtk.hpp"

#include "glib_owner.hpp"

namespace zk::host {
namespace {

// Items that open a second window, and items whose download the engine would make itself:
// it follows such a download's redirects without asking, while every download of the page's
// own is a navigation whose every hop the navigation guard decides.
bool is_left_out(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
      return true;
    default:
      return false;
  }
}

}  // namespace

void filter_context_menu(WebKitContextMenu* menu, bool developer_tools) {
  // Our own copy of the links: removing an item changes the menu's list.
  const auto items = glib::List::adopt(g_list_copy(webkit_context_menu_get_items(menu)));
  for (GList* it = items.get(); it; it = it->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(it->data);
    const auto action = webkit_context_menu_item_get_stock_action(item);
    if (is_left_out(action) ||
        (!developer_tools && action == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT)) {
      webkit_context_menu_remove(menu, item);
    } else if (WebKitContextMenu* sub = webkit_context_menu_item_get_submenu(item)) {
      filter_context_menu(sub, developer_tools);
    }
  }
}

}  // namespace zk::host
