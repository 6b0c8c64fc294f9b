/*
 * Restores a window's size, position and maximized state before it is shown, then writes them to a
 * file as they change. keep_window_state applies the placement and ties a Kept to the window for
 * the handlers to share. Move, resize and state events only restart a timer; its expiry, or the
 * window's closing, reads the live window and lets the tracker decide whether to write.
 */
#include "window_state_gtk.hpp"

#include <gdk/gdkx.h>

#include <memory>
#include <utility>
#include <vector>

#include "glib_owner.hpp"

namespace zk::host {
namespace {

// How long the window must stay put before its state is written: a drag or a resize writes
// once, after it ends.
constexpr guint kSettleMs = 400;

// The window owns this through its object data, so `window` is a plain pointer back to the owner.
// The signal handlers and the timer hold this struct's address, so it must stay where it was
// allocated.
struct Kept {
  GtkWidget* window;
  std::string file;
  std::string label;
  bool positions;  // the display server tells and takes positions
  placement::Tracker tracker;
  glib::Source timer;
};

// A null monitor or one without a model gives an empty name, since a std::string must not be built
// from null.
std::string monitor_name(GdkMonitor* monitor) {
  const char* model = monitor ? gdk_monitor_get_model(monitor) : nullptr;
  return model ? model : "";
}

// GTK's coordinates are logical pixels already: one desktop unit per logical pixel.
std::vector<placement::Monitor> monitors(GdkDisplay* display) {
  std::vector<placement::Monitor> all;
  // May be null when no primary monitor is configured; then no entry below is marked as primary.
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle bounds;
    GdkRectangle work;
    gdk_monitor_get_geometry(m, &bounds);
    gdk_monitor_get_workarea(m, &work);
    all.push_back({monitor_name(m),
                   {bounds.x, bounds.y, bounds.width, bounds.height},
                   {work.x, work.y, work.width, work.height},
                   1,
                   m == primary});
  }
  return all;
}

void observe_and_save(Kept& k) {
  GdkWindow* surface = gtk_widget_get_window(k.window);
  // A widget has no GdkWindow until it is realized, so there is nothing to read yet.
  if (!surface) return;
  const GdkWindowState state = gdk_window_get_state(surface);
  placement::Observation now;
  now.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  now.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  // A window tiled to half the screen has no normal size either.
  now.fullscreen = (state & (GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED)) != 0;
  gtk_window_get_size(GTK_WINDOW(k.window), &now.size.width, &now.size.height);
  if (k.positions) {
    placement::Point at;
    gtk_window_get_position(GTK_WINDOW(k.window), &at.x, &at.y);
    now.position = at;
  }
  now.monitor =
      monitor_name(gdk_display_get_monitor_at_window(gtk_widget_get_display(k.window), surface));
  // What is written is the tracker's kept placement, not `now`: a minimized or maximized window
  // has no normal bounds to store.
  if (k.tracker.observe(now)) placement::save(k.file, k.label, k.tracker.kept());
}

void settle_later(Kept& k) {
  // Each event replaces the pending timeout: events at 0, 100 and 300 ms lead to one write at
  // about 700 ms.
  k.timer.reset(g_timeout_add(
      kSettleMs,
      +[](gpointer data) -> gboolean {
        auto& kept = *static_cast<Kept*>(data);
        // GLib destroys this source on G_SOURCE_REMOVE, so the owner must first let go of its id.
        kept.timer.ended();
        observe_and_save(kept);
        return G_SOURCE_REMOVE;
      },
      &k));
}

}  // namespace

void keep_window_state(GtkWidget* window, const std::string& file, const std::string& label,
                       placement::Size initial, placement::Size minimum) {
  GdkDisplay* display = gtk_widget_get_display(window);
  const bool positions = GDK_IS_X11_DISPLAY(display);
  auto loaded = placement::load(file, label);
  // A position saved under X11 is dropped here, so that placing the window elsewhere does not
  // count on it.
  if (loaded && !positions) loaded->position.reset();
  const placement::Placement opening =
      placement::place(loaded, monitors(display), initial, minimum);
  gtk_window_set_default_size(GTK_WINDOW(window), opening.size.width, opening.size.height);
  if (opening.position)
    gtk_window_move(GTK_WINDOW(window), opening.position->x, opening.position->y);
  if (opening.maximized) gtk_window_maximize(GTK_WINDOW(window));

  auto* k =
      glib::set_owned_data(G_OBJECT(window), "zk-window-state",
                           std::make_unique<Kept>(Kept{
                               window, file, label, positions, placement::Tracker(opening), {}}));
  auto changed = +[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
    settle_later(*static_cast<Kept*>(data));
    return FALSE;
  };
  g_signal_connect(window, "configure-event", G_CALLBACK(changed), k);
  g_signal_connect(window, "window-state-event", G_CALLBACK(changed), k);
  // Closing: what the window is now, without waiting for it to settle.
  g_signal_connect(window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     // FALSE lets the close go on after the write.
                     observe_and_save(*static_cast<Kept*>(data));
                     return FALSE;
                   }),
                   k);
}

}  // namespace zk::host
