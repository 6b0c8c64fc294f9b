/*
 * Gives the window its browser-like controls: zoom, printing, reload, history and the inspector.
 * One record, owned by the view, is the data of the signal handlers, which translate keys, buttons
 * and scrolling into WebKit calls. Zoom changes by key or wheel go through set_zoom, which also
 * saves the level for the next start.
 */
#include "window_actions_gtk.hpp"

#include <gdk/gdkkeysyms.h>

#include "context_menu_gtk.hpp"
#include "glib_owner.hpp"
#include "zoom_steps.hpp"

namespace zk::host {
namespace {

// Window and view are plain pointers without references; the options are a copy.
struct Actions {
  GtkWidget* window;
  WebKitWebView* view;
  WindowActionOptions options;
  double wheel = 0;  // smooth-scroll distance not yet turned into a zoom step
};

void set_zoom(Actions& a, double level) {
  // An unchanged level returns early, so resetting a zoom that is already at the default does not
  // write the file.
  if (level == webkit_web_view_get_zoom_level(a.view)) return;
  webkit_web_view_set_zoom_level(a.view, level);
  zoom::save(a.options.zoom_file, level);
}

void zoom_by(Actions& a, int direction) {
  set_zoom(a, zoom::step(webkit_web_view_get_zoom_level(a.view), direction));
}

void print(Actions& a) {
  const auto operation =
      glib::Object<WebKitPrintOperation>::adopt(webkit_print_operation_new(a.view));
  webkit_print_operation_run_dialog(operation.get(), GTK_WINDOW(a.window));
}

// Runs on the window, before GTK passes the key to the focused widget. TRUE therefore keeps a
// shortcut from the page, and FALSE lets the page have the key.
gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto& a = *static_cast<Actions*>(data);
  // The mask drops Caps Lock and Num Lock, which would otherwise spoil the exact comparisons
  // below.
  const guint modifiers =
      static_cast<guint>(event->state) & static_cast<guint>(gtk_accelerator_get_default_mod_mask());
  // With Shift held the key arrives as 'R' or 'I'; lowering it lets one constant match both.
  const guint key = gdk_keyval_to_lower(event->keyval);
  const bool ctrl = modifiers == GDK_CONTROL_MASK;
  // Many layouts need Shift to type '+', so zooming in accepts it with or without.
  const bool ctrl_any_shift = (modifiers & ~static_cast<guint>(GDK_SHIFT_MASK)) == GDK_CONTROL_MASK;
  if (ctrl_any_shift && (key == GDK_KEY_plus || key == GDK_KEY_equal || key == GDK_KEY_KP_Add)) {
    zoom_by(a, 1);
    return TRUE;
  }
  if (ctrl && (key == GDK_KEY_minus || key == GDK_KEY_KP_Subtract)) {
    zoom_by(a, -1);
    return TRUE;
  }
  if (ctrl && (key == GDK_KEY_0 || key == GDK_KEY_KP_0)) {
    set_zoom(a, zoom::kDefault);
    return TRUE;
  }
  if (ctrl && key == GDK_KEY_p) {
    print(a);
    return TRUE;
  }
  // Reloading and the window's history, as in a browser.
  const bool shift_ctrl = modifiers == (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  if ((shift_ctrl && key == GDK_KEY_r) ||
      ((ctrl || modifiers == GDK_SHIFT_MASK) && key == GDK_KEY_F5)) {
    webkit_web_view_reload_bypass_cache(a.view);
    return TRUE;
  }
  if ((modifiers == 0 && (key == GDK_KEY_F5 || key == GDK_KEY_Reload)) ||
      (ctrl && key == GDK_KEY_r)) {
    webkit_web_view_reload(a.view);
    return TRUE;
  }
  const bool alt = modifiers == GDK_MOD1_MASK;
  if ((alt && (key == GDK_KEY_Left || key == GDK_KEY_KP_Left)) ||
      (modifiers == 0 && key == GDK_KEY_Back)) {
    webkit_web_view_go_back(a.view);
    return TRUE;
  }
  if ((alt && (key == GDK_KEY_Right || key == GDK_KEY_KP_Right)) ||
      (modifiers == 0 && key == GDK_KEY_Forward)) {
    webkit_web_view_go_forward(a.view);
    return TRUE;
  }
  const bool inspector_key = (modifiers == 0 && key == GDK_KEY_F12) ||
                             (modifiers == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) && key == GDK_KEY_i);
  // Without developer tools the key falls through to FALSE and reaches the page.
  if (inspector_key && a.options.developer_tools) {
    webkit_web_inspector_show(webkit_web_view_get_inspector(a.view));
    return TRUE;
  }
  return FALSE;
}

// The mouse's back and forward buttons (X11 buttons 8 and 9).
gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto& a = *static_cast<Actions*>(data);
  // GTK adds a double-press event to the two presses of a double click; counting it would move
  // through the history once too often.
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  if (event->button == 8) {
    webkit_web_view_go_back(a.view);
    return TRUE;
  }
  if (event->button == 9) {
    webkit_web_view_go_forward(a.view);
    return TRUE;
  }
  return FALSE;
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  auto& a = *static_cast<Actions*>(data);
  const guint modifiers =
      static_cast<guint>(event->state) & static_cast<guint>(gtk_accelerator_get_default_mod_mask());
  // Only Ctrl alone zooms; other scrolling goes on to the page.
  if (modifiers != GDK_CONTROL_MASK) return FALSE;
  switch (event->direction) {
    case GDK_SCROLL_UP:
      zoom_by(a, 1);
      break;
    case GDK_SCROLL_DOWN:
      zoom_by(a, -1);
      break;
    case GDK_SCROLL_SMOOTH:
      // A touchpad scrolls in small steps: one zoom step per notch's worth of distance.
      a.wheel += event->delta_y;
      // Three events of -0.4 add up to -1.2: one step in, with -0.2 left for the next event.
      // Scrolling down counts the other way.
      while (a.wheel <= -1) {
        a.wheel += 1;
        zoom_by(a, 1);
      }
      while (a.wheel >= 1) {
        a.wheel -= 1;
        zoom_by(a, -1);
      }
      break;
    default:
      break;
  }
  // Also TRUE when no full step was reached, so the page does not scroll during a zoom gesture.
  return TRUE;
}

}  // namespace

void install_window_actions(GtkWidget* window, WebKitWebView* view,
                            const WindowActionOptions& options) {
  // The view owns the record; the handlers below, the window's included, use it by plain pointer.
  auto* a = glib::set_owned_data(G_OBJECT(view), "zk-window-actions",
                                 std::make_unique<Actions>(Actions{window, view, options}));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, options.developer_tools);
  // Sets the level directly, as set_zoom would write the value just read back to the file.
  if (auto level = zoom::load(options.zoom_file)) webkit_web_view_set_zoom_level(view, *level);

  g_signal_connect(window, "key-press-event", G_CALLBACK(&on_key), a);
  g_signal_connect(view, "scroll-event", G_CALLBACK(&on_scroll), a);
  g_signal_connect(view, "button-press-event", G_CALLBACK(&on_button), a);
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer data) -> gboolean {
                     filter_context_menu(menu,
                                         static_cast<Actions*>(data)->options.developer_tools);
                     // FALSE lets WebKit show the menu, now filtered.
                     return FALSE;
                   }),
                   a);
  // window.print() opens the same dialog as Ctrl+P.
  g_signal_connect(
      view, "print",
      G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation* operation, gpointer data) -> gboolean {
        webkit_print_operation_run_dialog(operation,
                                          GTK_WINDOW(static_cast<Actions*>(data)->window));
        // TRUE keeps WebKit from opening a second dialog of its own.
        return TRUE;
      }),
      a);
}

}  // namespace zk::host
