/*
 * Restores a window's kept place when it opens and writes it back after changes. The constructor
 * loads the kept state and fits it to the present monitors, open() applies it, and changed() then
 * starts a timer whose expiry, or the window's closing, leads to one shared observe-and-save step.
 * Sizes are kept in logical pixels and positions in physical ones.
 */
#include "window_state_win32.hpp"

#include <cmath>
#include <vector>

#include "win32.hpp"
#include "window_frame.hpp"

namespace zk::host::webview2 {
namespace {

constexpr UINT_PTR kSettleTimer = 0x5A4B;
constexpr UINT kSettleMs = 400;

std::string monitor_name(HMONITOR monitor) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof(info);
  if (monitor == nullptr || !::GetMonitorInfoW(monitor, &info)) return {};
  return win32::to_utf8_lossy(info.szDevice);
}

BOOL CALLBACK collect(HMONITOR monitor, HDC, LPRECT, LPARAM into) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof(info);
  if (!::GetMonitorInfoW(monitor, &info)) return TRUE;
  // Win32 gives edges, placement takes an origin and a size: edges 1920, 0, 3840, 1080 become
  // origin (1920, 0) and size 1920 × 1080.
  auto rect = [](const RECT& r) {
    return placement::Rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
  };
  const auto about = monitor_info(monitor);
  reinterpret_cast<std::vector<placement::Monitor>*>(into)->push_back(
      {win32::to_utf8_lossy(info.szDevice), rect(info.rcMonitor), rect(info.rcWork),
       about ? about->scale_factor : 1.0, (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
  return TRUE;
}

std::vector<placement::Monitor> monitors() {
  std::vector<placement::Monitor> all;
  ::EnumDisplayMonitors(nullptr, nullptr, &collect, reinterpret_cast<LPARAM>(&all));
  return all;
}

}  // namespace

// The members are initialised in the order of their declaration, and this relies on it: file_ and
// label_ must be filled before opening_ loads with them, and opening_ before tracker_ starts from
// it. The parameters have been moved from by then, so the members are read.
KeptWindowState::KeptWindowState(std::string file, std::string label, placement::Size initial,
                                 placement::Size minimum)
    : file_(std::move(file)),
      label_(std::move(label)),
      opening_(placement::place(placement::load(file_, label_), monitors(), initial, minimum)),
      tracker_(opening_) {}

void KeptWindowState::open(HWND window) {
  // Moved first, so that the size is reckoned with the scale of the monitor it opens on.
  if (opening_.position) {
    ::SetWindowPos(window, nullptr, opening_.position->x, opening_.position->y, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  const SIZE outer =
      outer_size_for_client(window, opening_.size.width, opening_.size.height, window_dpi(window));
  ::SetWindowPos(window, nullptr, 0, 0, outer.cx, outer.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Never minimized, whatever the launch asked for: SW_SHOWNORMAL, not SW_SHOWDEFAULT.
  ::ShowWindow(window, opening_.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
  // Set last, so that changed() ignores whatever the placing and showing above report, and the
  // timer starts only for later changes.
  opened_ = true;
}

void KeptWindowState::changed(HWND window) {
  // Setting a timer with the same id again restarts it. Changes at 0, 100 and 300 ms therefore
  // lead to one save at about 700 ms.
  if (opened_) ::SetTimer(window, kSettleTimer, kSettleMs, nullptr);
}

// A Win32 timer repeats until it is killed, so it is stopped before the save. Other ids are left
// to the caller.
bool KeptWindowState::on_timer(HWND window, WPARAM id) {
  if (id != kSettleTimer) return false;
  ::KillTimer(window, kSettleTimer);
  observe_and_save(window);
  return true;
}

void KeptWindowState::closing(HWND window) {
  ::KillTimer(window, kSettleTimer);
  observe_and_save(window);
}

void KeptWindowState::observe_and_save(HWND window) {
  placement::Observation now;
  now.minimized = ::IsIconic(window) != FALSE;
  now.maximized = ::IsZoomed(window) != FALSE;
  // A minimized window does not count as zoomed, so its placement is asked whether it would come
  // back maximized.
  if (now.minimized) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(placement);
    now.maximized =
        ::GetWindowPlacement(window, &placement) && (placement.flags & WPF_RESTORETOMAXIMIZED) != 0;
  }
  // The reverse of the scaling in open(): 1200 physical pixels at 144 DPI are kept as 800. The
  // client rectangle starts at (0, 0), so right and bottom are its width and height.
  const double scale = window_dpi(window) / 96.0;
  RECT client{};
  ::GetClientRect(window, &client);
  now.size = {static_cast<int>(std::lround(client.right / scale)),
              static_cast<int>(std::lround(client.bottom / scale))};
  RECT outer{};
  ::GetWindowRect(window, &outer);
  now.position = placement::Point{outer.left, outer.top};
  now.monitor = monitor_name(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
  // The file is written only when the tracker reports that this observation calls for it.
  if (tracker_.observe(now)) placement::save(file_, label_, tracker_.kept());
}

}  // namespace zk::host::webview2
