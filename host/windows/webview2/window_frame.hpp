#pragma once
// The Win32 side of a window: DPI awareness and scaling, the icon, monitors and the
// window's state in physical pixels.
#include <windows.h>

#include <optional>
#include <vector>

#include "config/asset_table.hpp"
#include "host/backend.hpp"

namespace zk::host::webview2 {

// Makes the process aware of each monitor's own scale (where the system offers it); leaves
// it as it is when that is already decided. Called first thing in the process, before it has
// any window.
void become_per_monitor_dpi_aware();

// The window's DPI (96 at a scale of 1).
UINT window_dpi(HWND window);

// The outer size of a window whose client area is `width` × `height` logical pixels at `dpi`.
SIZE outer_size_for_client(HWND window, double width, double height, UINT dpi);

// An icon from the build's RGBA image; null when it cannot be made.
HICON make_icon(const config::RgbaImage& image);

std::optional<MonitorInfo> monitor_info(HMONITOR monitor);
std::vector<MonitorInfo> all_monitors();
WindowState window_state(HWND window);

}  // namespace zk::host::webview2
