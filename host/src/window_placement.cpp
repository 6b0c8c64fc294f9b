#include "host/window_placement.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "host/profile_file.hpp"

namespace zk::host::placement {
namespace {

constexpr int kFormat = 1;
// Sizes and positions beyond these are no window's: the file is not ours.
constexpr int kLargestSize = 100000;
constexpr int kFarthest = 1000000;
constexpr std::size_t kLongestName = 256;

int to_desktop(int logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }

int overlap(int a, int a_length, int b, int b_length) {
  return std::max(0, std::min(a + a_length, b + b_length) - std::max(a, b));
}

// `size` within the work area of `monitor` (when known), never below `minimum`.
Size fitted(Size size, const Monitor* monitor, Size minimum) {
  if (monitor && monitor->scale > 0) {
    size.width = std::min(size.width,
                          static_cast<int>(std::floor(monitor->work_area.width / monitor->scale)));
    size.height = std::min(
        size.height, static_cast<int>(std::floor(monitor->work_area.height / monitor->scale)));
  }
  return {std::max(size.width, minimum.width), std::max(size.height, minimum.height)};
}

// The monitor whose work area holds enough of the title bar of a window of `size` at
// `position`: the top strip wholly within the work area's height, and a grip's width of it
// (the whole width of a narrower window) across. When several do, the one holding most.
const Monitor* holding_title_bar(Point position, Size size, const std::vector<Monitor>& monitors) {
  const Monitor* best = nullptr;
  int most = 0;
  for (const auto& m : monitors) {
    if (m.scale <= 0) continue;
    const Rect& area = m.work_area;
    const int bar = to_desktop(kTitleBarHeight, m.scale);
    if (position.y < area.y || position.y + bar > area.y + area.height) continue;
    const int width = to_desktop(size.width, m.scale);
    const int across = overlap(position.x, width, area.x, area.width);
    if (across < std::min(width, to_desktop(kTitleBarGrip, m.scale)) || across <= most) continue;
    best = &m;
    most = across;
  }
  return best;
}

const Monitor* primary(const std::vector<Monitor>& monitors) {
  for (const auto& m : monitors) {
    if (m.primary) return &m;
  }
  return monitors.empty() ? nullptr : &monitors.front();
}

const Monitor* named(const std::vector<Monitor>& monitors, const std::string& name) {
  if (name.empty()) return nullptr;
  for (const auto& m : monitors) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

Point centred(Size size, const Monitor& m) {
  const Rect& area = m.work_area;
  return {area.x + std::max(0, (area.width - to_desktop(size.width, m.scale)) / 2),
          area.y + std::max(0, (area.height - to_desktop(size.height, m.scale)) / 2)};
}

// The member `key` of `j` as a whole number within ±`limit`.
std::optional<int> whole_number(const nlohmann::json& j, const char* key, int limit) {
  const auto found = j.find(key);
  if (found == j.end() || !found->is_number_integer()) return std::nullopt;
  const auto n = found->get<std::int64_t>();
  if (n < -limit || n > limit) return std::nullopt;
  return static_cast<int>(n);
}

}  // namespace

Placement place(const std::optional<Kept>& kept, const std::vector<Monitor>& monitors, Size initial,
                Size minimum) {
  if (!kept) return {fitted(initial, nullptr, minimum), std::nullopt, false};
  // A maximized window opens on the monitor it was maximized on while that is connected.
  const Monitor* was_on = kept->maximized ? named(monitors, kept->monitor) : nullptr;
  const Monitor* target = nullptr;
  std::optional<Point> position;
  if (kept->position) {
    const Size checked = fitted(kept->size, nullptr, minimum);
    const Monitor* holder = holding_title_bar(*kept->position, checked, monitors);
    if (holder && (!was_on || holder == was_on)) {
      target = holder;
      position = kept->position;
    }
  }
  if (!target) {
    target = was_on ? was_on : primary(monitors);
    // Only where the system told us positions: elsewhere it places the window itself.
    if (target && kept->position) position = centred(fitted(kept->size, target, minimum), *target);
  }
  return {fitted(kept->size, target, minimum), position, kept->maximized};
}

Tracker::Tracker(const Placement& opened)
    : kept_{opened.size, opened.position, opened.maximized, {}} {}

bool Tracker::observe(const Observation& now) {
  // Minimized, only whether it returns maximized counts; its size and place are not its own.
  if (now.fullscreen || (now.minimized && !now.maximized)) return false;
  Kept next = kept_;
  next.maximized = now.maximized;
  next.monitor = now.monitor;
  if (!now.maximized) {
    next.size = now.size;
    next.position = now.position;
  }
  if (next == kept_) return false;
  kept_ = std::move(next);
  return true;
}

std::string to_text(const std::string& label, const Kept& kept) {
  nlohmann::json j = {{"format", kFormat},           {"window", label},
                      {"width", kept.size.width},    {"height", kept.size.height},
                      {"maximized", kept.maximized}, {"monitor", kept.monitor}};
  if (kept.position) {
    j["x"] = kept.position->x;
    j["y"] = kept.position->y;
  }
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

Result<Kept> from_text(const std::string& label, std::string_view text) {
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return fail("not JSON");
  if (!j.is_object() || !j.contains("format") || !j.contains("window")) {
    return fail("not a window state");
  }
  if (j["format"] != kFormat) return fail("a window state of another format");
  if (!j["window"].is_string() || j["window"].get<std::string>() != label) {
    return fail("the state of another window");
  }
  Kept kept;
  const auto width = whole_number(j, "width", kLargestSize);
  const auto height = whole_number(j, "height", kLargestSize);
  if (!width || !height || *width < 1 || *height < 1) return fail("no usable size");
  kept.size = {*width, *height};
  if (j.contains("x") || j.contains("y")) {
    const auto x = whole_number(j, "x", kFarthest);
    const auto y = whole_number(j, "y", kFarthest);
    if (!x || !y) return fail("no usable position");
    kept.position = Point{*x, *y};
  }
  if (!j.contains("maximized") || !j["maximized"].is_boolean()) {
    return fail("no maximized state");
  }
  kept.maximized = j["maximized"].get<bool>();
  if (!j.contains("monitor") || !j["monitor"].is_string() ||
      j["monitor"].get_ref<const std::string&>().size() > kLongestName) {
    return fail("no usable monitor name");
  }
  kept.monitor = j["monitor"].get<std::string>();
  return kept;
}

std::optional<Kept> load(const std::string& file, const std::string& label) {
  std::error_code ec;
  const auto path = profile_file::path_of(file);
  if (!std::filesystem::exists(path, ec) && !ec) return std::nullopt;
  // A state file is a few dozen bytes: a large one is not ours, and is not read whole.
  constexpr std::streamsize kLargestFile = 4096;
  std::ifstream in(path, std::ios::binary);
  std::string text(static_cast<std::size_t>(kLargestFile) + 1, '\0');
  if (in) {
    in.read(text.data(), kLargestFile + 1);
    text.resize(static_cast<std::size_t>(in.gcount()));
  }
  Result<Kept> kept = !in && !in.eof()             ? fail("cannot be read")
                      : text.size() > kLargestFile ? fail("too large")
                                                   : from_text(label, text);
  if (!kept) {
    std::fprintf(stderr, "window state ignored (%s): %s\n", file.c_str(),
                 kept.error().message.c_str());
    return std::nullopt;
  }
  return *kept;
}

bool save(const std::string& file, const std::string& label, const Kept& kept) {
  return profile_file::replace(file, to_text(label, kept));
}

}  // namespace zk::host::placement
