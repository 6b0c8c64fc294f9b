/*
 * Builds WebKitGTK context menus from stock actions, runs the filter on them and compares the
 * actions that remain, in order. The filter changes the menu it is given, so each test reads the
 * same menu again afterwards. No web view is created; the menus are assembled by hand.
 */
#include "context_menu_gtk.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace zk::host {
namespace {

// Appends the items in the order given. The caller owns the returned menu and releases it with
// g_object_unref.
WebKitContextMenu* menu_of(std::initializer_list<WebKitContextMenuAction> actions) {
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (auto action : actions) {
    webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
  }
  return menu;
}

// Flattens one level only: an item with a submenu counts as one entry, and its submenu has to be
// read by a separate call. The list belongs to the menu, so it is not freed here.
std::vector<WebKitContextMenuAction> actions_of(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuAction> actions;
  for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
    actions.push_back(
        webkit_context_menu_item_get_stock_action(static_cast<WebKitContextMenuItem*>(it->data)));
  }
  return actions;
}

using Actions = std::vector<WebKitContextMenuAction>;

// The forbidden items are interleaved with permitted ones, some of them adjacent, so a filter that
// loses its place after removing an item would leave one behind. Opening a link in the same window
// and copying must survive.
TEST(ContextMenu, NoItemOpensASecondWindowOrDownloadsAndNoInspectorWithoutDeveloperTools) {
  WebKitContextMenu* menu = menu_of(
      {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
       WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
       WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
       WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
       WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
       WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
       WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
       WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
       WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
       WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_COPY,
       WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT});
  filter_context_menu(menu, false);
  // Comparing the whole vector checks both that nothing else is left and that the remaining items
  // keep their order.
  EXPECT_EQ(actions_of(menu), (Actions{WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
                                       WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
                                       WEBKIT_CONTEXT_MENU_ACTION_COPY}));
  g_object_unref(menu);
}

// The flag affects only the inspector: with true, "Inspect Element" stays, but the new-window item
// is still removed.
TEST(ContextMenu, DeveloperVariantsKeepTheInspectorButStillNoNewWindow) {
  WebKitContextMenu* menu =
      menu_of({WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
               WEBKIT_CONTEXT_MENU_ACTION_RELOAD, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT});
  filter_context_menu(menu, true);
  EXPECT_EQ(actions_of(menu), (Actions{WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
                                       WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT}));
  g_object_unref(menu);
}

// The forbidden item is placed only in the submenu, so the filter has to descend to find it. The
// outer menu keeps both of its entries, since the submenu still has a permitted item.
TEST(ContextMenu, NestedMenusAreFilteredToo) {
  WebKitContextMenu* inner = menu_of({WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
                                      WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD});
  WebKitContextMenu* menu = menu_of({WEBKIT_CONTEXT_MENU_ACTION_COPY});
  webkit_context_menu_append(menu, webkit_context_menu_item_new_with_submenu("More", inner));
  filter_context_menu(menu, false);
  GList* items = webkit_context_menu_get_items(menu);
  // The assertion must stop the test on a shorter list, because the next statement follows
  // items->next without a check.
  ASSERT_EQ(g_list_length(items), 2u);
  WebKitContextMenu* sub =
      webkit_context_menu_item_get_submenu(static_cast<WebKitContextMenuItem*>(items->next->data));
  // Guards the call below, which would otherwise ask WebKit for the items of a null menu.
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(actions_of(sub), (Actions{WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD}));
  g_object_unref(menu);
}

}  // namespace
}  // namespace zk::host
