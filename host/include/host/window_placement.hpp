#pragma once
// Where a window opens and what of its place is kept between runs: the normal (not
// maximized) size and position, whether it was maximized and on which monitor. The rules are
// the same on every platform; a backend measures, applies and calls them.
//
// Positions and monitors are in the desktop's own coordinates, the ones the windowing system
// places windows in (logical pixels under GTK, the virtual screen's physical pixels on
// Windows); sizes are logical pixels, turned into desktop units with the scale of the monitor
// the window opens on, so that a window never grows or shrinks between monitors of
// different scales.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace zk::host::placement {

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Monitor {
  std::string name;  // how the system names it; empty when it does not
  Rect bounds;       // desktop coordinates
  Rect work_area;    // the bounds less panels and docks
  double scale = 1;  // desktop units per logical pixel
  bool primary = false;
};

// The window as kept in the profile.
struct Kept {
  Size size;                      // the normal inner size, logical pixels
  std::optional<Point> position;  // the normal outer top-left; none where the system hides it
  bool maximized = false;
  std::string monitor;  // the monitor it was on
  friend bool operator==(const Kept&, const Kept&) = default;
};

// How the window opens.
struct Placement {
  Size size;                      // inner size, logical pixels
  std::optional<Point> position;  // outer top-left; none: the system places the window
  bool maximized = false;
  friend bool operator==(const Placement&, const Placement&) = default;
};

// How much of the top of a window counts as its title bar, and how much of its width must lie
// on a monitor for the user to reach it (logical pixels).
inline constexpr int kTitleBarHeight = 32;
inline constexpr int kTitleBarGrip = 120;

// Where the window opens. Without a kept state: `initial`, placed by the system. With one:
// its size, never below `minimum` and otherwise within the work area of the monitor it opens
// on; its position when enough of its title bar then lies on a connected monitor's work area,
// else centred on the primary monitor (on the kept monitor when the window was maximized
// there and it is still connected); maximized when it was. A minimized window is never kept
// as such, so it never opens minimized.
Placement place(const std::optional<Kept>& kept, const std::vector<Monitor>& monitors, Size initial,
                Size minimum);

// What the backend sees of the window at a moment.
struct Observation {
  bool minimized = false;
  bool maximized = false;  // when minimized: it returns maximized
  bool fullscreen = false;
  Size size;                      // inner, logical pixels
  std::optional<Point> position;  // outer top-left, desktop coordinates
  std::string monitor;
};

// Follows a window from how it opened. Only a normal window gives its size and position; a
// maximized one keeps the normal ones it had; a minimized one only says whether it returns
// maximized; a fullscreen one changes nothing.
class Tracker {
 public:
  explicit Tracker(const Placement& opened);
  // True when what is kept changed.
  bool observe(const Observation& now);
  const Kept& kept() const { return kept_; }

 private:
  Kept kept_;
};

// The state file's text for `label`'s window, and back. A text that is not a state of this
// program's window `label` is refused with the reason.
std::string to_text(const std::string& label, const Kept& kept);
Result<Kept> from_text(const std::string& label, std::string_view text);

// Reads `file`: nothing when it does not exist; when it cannot be read or is not a state of
// this window, nothing and one line on the standard error stream that says why.
std::optional<Kept> load(const std::string& file, const std::string& label);
// Writes `file` whole (beside it, then moved into place). False when it cannot.
bool save(const std::string& file, const std::string& label, const Kept& kept);

}  // namespace zk::host::placement
