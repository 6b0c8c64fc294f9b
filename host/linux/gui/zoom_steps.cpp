/*
 * Moves a zoom level along a fixed table of steps and keeps it in a one-line text file, written
 * and read independently of the locale.
 */
#include "zoom_steps.hpp"

#include <glib.h>

#include <array>
#include <cmath>
#include <cstdio>

#include "glib_owner.hpp"

namespace zk::host::zoom {
namespace {

// Must stay ascending: step takes the first match, and load uses both ends as its range.
constexpr std::array kSteps{0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
constexpr double kSame = 0.005;  // levels closer than this are the same step

}  // namespace

// From 1.05, up gives 1.1 and down gives 1.0; from 1.0, up skips 1.0 itself because of kSame.
double step(double level, int direction) {
  if (direction > 0) {
    for (double s : kSteps) {
      if (s > level + kSame) return s;
    }
    return kSteps.back();
  }
  if (direction < 0) {
    for (auto it = kSteps.rbegin(); it != kSteps.rend(); ++it) {
      if (*it < level - kSame) return *it;
    }
    return kSteps.front();
  }
  return level;
}

std::optional<double> load(const std::string& file) {
  glib::Chars text;
  if (!g_file_get_contents(file.c_str(), text.out(), nullptr, nullptr)) return std::nullopt;
  gchar* end = nullptr;
  const double level = g_ascii_strtod(text.get(), &end);
  // The number must end the text or its line: "1.25" passes, "1.25x" and an empty file do not.
  const bool whole = end != text.get() && (*end == '\0' || *end == '\n');
  if (!whole || !std::isfinite(level) || level < kSteps.front() - kSame ||
      level > kSteps.back() + kSame) {
    return std::nullopt;
  }
  return level;
}

bool save(const std::string& file, double level) {
  char text[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_formatd(text, sizeof text, "%.4g", level);
  std::string line = std::string(text) + "\n";
  return g_file_set_contents(file.c_str(), line.c_str(), static_cast<gssize>(line.size()),
                             nullptr) != FALSE;
}

}  // namespace zk::host::zoom
