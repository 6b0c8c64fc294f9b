#pragma once
// The window's zoom levels: the steps that Ctrl+plus and Ctrl+minus go through, and how the
// chosen level is kept in the profile between runs.

#include <optional>
#include <string>

namespace zk::host::zoom {

inline constexpr double kDefault = 1.0;

// The next level up (direction > 0) or down (direction < 0) from `level`; a level between
// two steps goes to the nearer step in that direction. At either end the level stays.
double step(double level, int direction);

// The level kept in `file`; nothing when the file is missing or does not hold a level in the
// range of the steps.
std::optional<double> load(const std::string& file);

// Keeps `level` in `file` (written beside it and renamed, so a crash leaves the old level).
bool save(const std::string& file, double level);

}  // namespace zk::host::zoom
