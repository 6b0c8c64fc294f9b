#pragma once
// The window's place kept in the profile: it opens where it was left (where that is sound,
// see host/window_placement.hpp) and its state is written shortly after each move or resize,
// and when it is closed. Positions only on X11: under Wayland the compositor places windows,
// and size and the maximized state are kept alone.

#include <gtk/gtk.h>

#include <string>

#include "host/window_placement.hpp"

namespace zk::host {

// Applies the kept state (or `initial`) to `window`, which is not shown yet, and follows it
// from then on. `file` holds the state of the window `label`.
void keep_window_state(GtkWidget* window, const std::string& file, const std::string& label,
                       placement::Size initial, placement::Size minimum);

}  // namespace zk::host
