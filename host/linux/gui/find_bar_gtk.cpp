#include "find_bar_gtk.hpp"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>

#include "glib_owner.hpp"

namespace zk::host {
namespace {

// The engine counts up to this many matches; more are shown as "more than".
constexpr guint kMostMatches = 1000;
constexpr guint kOptions = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

// One key press as X delivered it: a press the view hands back is a copy of it.
struct Press {
  guint32 time;
  guint16 keycode;
  guint keyval;
  guint state;

  explicit Press(const GdkEventKey& event)
      : time(event.time),
        keycode(event.hardware_keycode),
        keyval(event.keyval),
        state(static_cast<guint>(event.state)) {}
  bool operator==(const Press&) const = default;
};

// The view passes each key press to the page, and one the page leaves alone comes back through
// the window a moment later; the view lets the next press it receives go by unseen, counting on
// it being that one. This many of the latest presses are remembered to recognise them.
constexpr std::size_t kPressesRemembered = 16;

struct FindBar {
  WebKitWebView* view;
  GtkWidget* box;
  GtkWidget* entry;
  GtkWidget* count;
  std::string searched;      // the text the engine was last asked for
  std::deque<Press> passed;  // the latest presses the view passed to the page
};

// A press the view passed to the page and the page left alone, on its way back through the
// window. While the view has the focus, it goes its usual way. Otherwise the view is given it
// all the same (its own coming back is what the view waits for); left to the focused widget,
// the key the page already saw would reach the bar (the Ctrl of Ctrl+F comes back to the bar's
// entry) and the view would let the next press typed to the page go by unseen: after Escape,
// the first key would be lost.
bool hand_back_to_view(FindBar& f, GtkWidget* window, GdkEventKey* event) {
  const auto it = std::ranges::find(f.passed, Press{*event});
  if (it == f.passed.end()) return false;
  f.passed.erase(f.passed.begin(), std::next(it));
  if (gtk_window_get_focus(GTK_WINDOW(window)) == GTK_WIDGET(f.view)) return false;
  gtk_widget_event(GTK_WIDGET(f.view), reinterpret_cast<GdkEvent*>(event));
  return true;
}

WebKitFindController* finder(FindBar& f) { return webkit_web_view_get_find_controller(f.view); }

void show_count(FindBar& f, guint matches) {
  std::string text;
  if (matches == 0) {
    text = "No matches";
  } else if (matches > kMostMatches) {
    text = "More than " + std::to_string(kMostMatches) + " matches";
  } else {
    text = std::to_string(matches) + (matches == 1 ? " match" : " matches");
  }
  gtk_label_set_text(GTK_LABEL(f.count), text.c_str());
}

void search(FindBar& f) {
  const std::string text = gtk_entry_get_text(GTK_ENTRY(f.entry));
  f.searched = text;
  if (text.empty()) {
    webkit_find_controller_search_finish(finder(f));
    gtk_label_set_text(GTK_LABEL(f.count), "");
    return;
  }
  webkit_find_controller_count_matches(finder(f), text.c_str(), kOptions, kMostMatches);
  webkit_find_controller_search(finder(f), text.c_str(), kOptions, kMostMatches);
}

void go(FindBar& f, int direction) {
  // Text typed since the last search is searched first (the entry waits a moment before it
  // reports a change).
  if (f.searched != gtk_entry_get_text(GTK_ENTRY(f.entry))) {
    search(f);
    return;
  }
  if (f.searched.empty()) return;
  if (direction > 0) {
    webkit_find_controller_search_next(finder(f));
  } else {
    webkit_find_controller_search_previous(finder(f));
  }
}

// Opens the bar with the last search selected, searched again.
void open_bar(FindBar& f) {
  const bool was_open = gtk_widget_get_visible(f.box);
  gtk_widget_show(f.box);
  gtk_widget_grab_focus(f.entry);
  gtk_editable_select_region(GTK_EDITABLE(f.entry), 0, -1);
  if (!was_open) search(f);
}

void close_bar(FindBar& f) {
  if (!gtk_widget_get_visible(f.box)) return;
  webkit_find_controller_search_finish(finder(f));
  f.searched.clear();
  // The text stays: changing it here would keep the keys from reaching the page afterwards.
  gtk_label_set_text(GTK_LABEL(f.count), "");
  gtk_widget_hide(f.box);
  gtk_widget_grab_focus(GTK_WIDGET(f.view));
}

GtkWidget* icon_button(const char* icon, const char* tooltip) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(button, tooltip);
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  gtk_widget_set_can_focus(button, FALSE);
  return button;
}

template <class F>
void on_click(GtkWidget* button, FindBar* f) {
  g_signal_connect(
      button, "clicked",
      G_CALLBACK(+[](GtkButton*, gpointer data) { F{}(*static_cast<FindBar*>(data)); }), f);
}

struct Next {
  void operator()(FindBar& f) const { go(f, 1); }
};
struct Previous {
  void operator()(FindBar& f) const { go(f, -1); }
};
struct Close {
  void operator()(FindBar& f) const { close_bar(f); }
};

}  // namespace

GtkWidget* with_find_bar(GtkWidget* window, WebKitWebView* view, GtkWidget* content) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), content);

  auto* f = glib::set_owned_data(
      G_OBJECT(view), "zk-find-bar",
      std::make_unique<FindBar>(FindBar{view,
                                        gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4),
                                        gtk_search_entry_new(),
                                        gtk_label_new(nullptr),
                                        {},
                                        {}}));
  gtk_widget_set_name(f->box, "zk-find-bar");
  gtk_widget_set_name(f->entry, "zk-find-entry");
  gtk_widget_set_name(f->count, "zk-find-count");
  gtk_style_context_add_class(gtk_widget_get_style_context(f->box), "osd");
  gtk_widget_set_halign(f->box, GTK_ALIGN_END);
  gtk_widget_set_valign(f->box, GTK_ALIGN_START);
  g_object_set(f->box, "margin", 8, nullptr);
  gtk_entry_set_width_chars(GTK_ENTRY(f->entry), 24);
  gtk_entry_set_placeholder_text(GTK_ENTRY(f->entry), "Find in page");
  gtk_label_set_width_chars(GTK_LABEL(f->count), 12);
  GtkWidget* previous = icon_button("go-up-symbolic", "Previous match (Shift+Enter)");
  GtkWidget* next = icon_button("go-down-symbolic", "Next match (Enter)");
  GtkWidget* close = icon_button("window-close-symbolic", "Close (Escape)");
  gtk_box_pack_start(GTK_BOX(f->box), f->entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(f->box), f->count, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(f->box), previous, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(f->box), next, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(f->box), close, FALSE, FALSE, 0);
  gtk_widget_show_all(f->box);
  gtk_widget_hide(f->box);
  gtk_widget_set_no_show_all(f->box, TRUE);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), f->box);
  on_click<Previous>(previous, f);
  on_click<Next>(next, f);
  on_click<Close>(close, f);

  g_signal_connect(
      f->entry, "search-changed",
      G_CALLBACK(+[](GtkSearchEntry*, gpointer data) { search(*static_cast<FindBar*>(data)); }), f);
  g_signal_connect(
      f->entry, "activate",
      G_CALLBACK(+[](GtkEntry*, gpointer data) { go(*static_cast<FindBar*>(data), 1); }), f);
  g_signal_connect(
      f->entry, "next-match",
      G_CALLBACK(+[](GtkSearchEntry*, gpointer data) { go(*static_cast<FindBar*>(data), 1); }), f);
  g_signal_connect(
      f->entry, "previous-match",
      G_CALLBACK(+[](GtkSearchEntry*, gpointer data) { go(*static_cast<FindBar*>(data), -1); }), f);
  g_signal_connect(f->entry, "stop-search", G_CALLBACK(+[](GtkSearchEntry*, gpointer data) {
                     close_bar(*static_cast<FindBar*>(data));
                   }),
                   f);
  // Shift+Enter: the previous match (the entry's own Enter only goes forward).
  g_signal_connect(
      f->entry, "key-press-event",
      G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
        const guint modifiers = static_cast<guint>(event->state) &
                                static_cast<guint>(gtk_accelerator_get_default_mod_mask());
        const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
        if (!enter || modifiers != GDK_SHIFT_MASK) return FALSE;
        go(*static_cast<FindBar*>(data), -1);
        return TRUE;
      }),
      f);

  WebKitFindController* controller = webkit_web_view_get_find_controller(view);
  g_signal_connect(controller, "counted-matches",
                   G_CALLBACK(+[](WebKitFindController*, guint matches, gpointer data) {
                     show_count(*static_cast<FindBar*>(data), matches);
                   }),
                   f);
  g_signal_connect(controller, "failed-to-find-text",
                   G_CALLBACK(+[](WebKitFindController*, gpointer data) {
                     auto& bar = *static_cast<FindBar*>(data);
                     if (!bar.searched.empty()) show_count(bar, 0);
                   }),
                   f);

  // The presses the view passes to the page, to know them when they come back.
  g_signal_connect(view, "key-press-event",
                   G_CALLBACK(+[](GtkWidget* v, GdkEventKey* event, gpointer data) -> gboolean {
                     auto& bar = *static_cast<FindBar*>(data);
                     if (!gtk_widget_has_focus(v)) return FALSE;
                     bar.passed.emplace_back(*event);
                     if (bar.passed.size() > kPressesRemembered) bar.passed.pop_front();
                     return FALSE;
                   }),
                   f);
  // A press the page left alone, coming back (hand_back_to_view); Ctrl+F from anywhere in the
  // window; Escape while the bar has the keys. Escape is taken here, before the entry sees it: the
  // page is given the keys back outside the entry's own handling of a key (from inside it, the
  // engine took no keys afterwards).
  g_signal_connect(
      window, "key-press-event",
      G_CALLBACK(+[](GtkWidget* w, GdkEventKey* event, gpointer data) -> gboolean {
        auto& bar = *static_cast<FindBar*>(data);
        if (hand_back_to_view(bar, w, event)) return TRUE;
        const guint modifiers = static_cast<guint>(event->state) &
                                static_cast<guint>(gtk_accelerator_get_default_mod_mask());
        if (modifiers == 0 && event->keyval == GDK_KEY_Escape &&
            gtk_window_get_focus(GTK_WINDOW(w)) == bar.entry) {
          close_bar(bar);
          return TRUE;
        }
        if (modifiers != GDK_CONTROL_MASK || gdk_keyval_to_lower(event->keyval) != GDK_KEY_f) {
          return FALSE;
        }
        open_bar(bar);
        return TRUE;
      }),
      f);
  return overlay;
}

}  // namespace zk::host
