/*
 * Looks up monitors, DPI, window state and icons through Win32 and hands them back in the
 * backend's own types. Scales are a DPI divided by 96, and each DPI lookup falls back from the
 * newest system function to older ones. The DPI of a window feeds both its state and the outer
 * size reckoned for a wanted client area, while monitors are read one at a time and gathered by an
 * enumeration callback. The looked-up DPI functions are kept in function-local statics, so each of
 * those is searched for once.
 */
#include "window_frame.hpp"

#include <cmath>
#include <string>

#include "win32.hpp"

namespace zk::host::webview2 {

namespace {

// Functions of newer systems, looked up at run time so that the program starts on every
// Windows 10.
template <class F>
F system_function(const wchar_t* library, const char* name) {
  // A module that is already loaded is used as it is. One loaded here is not released again, so
  // the returned function pointer stays valid. Null means the library or the function does not
  // exist, and callers must test for it.
  HMODULE module = ::GetModuleHandleW(library);
  if (module == nullptr) module = ::LoadLibraryW(library);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

using DpiForWindow = UINT(WINAPI*)(HWND);
using AdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
using DpiForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
using SetAwarenessContext = BOOL(WINAPI*)(HANDLE);
using SetAwareness = HRESULT(WINAPI*)(int);
using SetAware = BOOL(WINAPI*)();

// The last resort for a DPI. It gives 96 when the screen cannot be asked, so callers that divide
// by 96 get a scale of 1 and not 0.
UINT screen_dpi() {
  HDC screen = ::GetDC(nullptr);
  const int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen) ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

UINT monitor_dpi(HMONITOR monitor) {
  static const auto for_monitor = system_function<DpiForMonitor>(L"shcore.dll", "GetDpiForMonitor");
  UINT x = 0;
  UINT y = 0;
  // The effective DPI (0): the one the user chose for the monitor.
  if (for_monitor && SUCCEEDED(for_monitor(monitor, 0, &x, &y)) && x > 0) return x;
  return screen_dpi();
}

PixelRect pixel_rect(const RECT& r) {
  return {{r.left, r.top}, {r.right - r.left, r.bottom - r.top}};
}

// `into` carries the address of the vector in all_monitors, which outlives the enumeration because
// EnumDisplayMonitors returns only after the last callback. A monitor that cannot be read is
// skipped, and TRUE keeps the enumeration going.
BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM into) {
  if (auto info = monitor_info(monitor)) {
    reinterpret_cast<std::vector<MonitorInfo>*>(into)->push_back(std::move(*info));
  }
  return TRUE;
}

// The registry value says whether apps use the light theme, so 0 means dark. A missing value, or
// one that is not a DWORD, counts as light.
bool dark_theme() {
  DWORD light = 1;
  DWORD size = sizeof(light);
  if (::RegGetValueW(
          HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
          L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS) {
    return false;
  }
  return light == 0;
}

}  // namespace

void become_per_monitor_dpi_aware() {
  // Per-monitor version 2 where it exists (Windows 10 1703), else the older per-monitor
  // awareness, else system awareness.
  if (auto set =
          system_function<SetAwarenessContext>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    if (set(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)))) return;
    // Access denied means that the awareness was set before, for example by the manifest, so the
    // older functions are not tried. Other failures go on to them.
    if (::GetLastError() == ERROR_ACCESS_DENIED) return;  // decided already
  }
  if (auto set = system_function<SetAwareness>(L"shcore.dll", "SetProcessDpiAwareness")) {
    set(2);
    return;
  }
  if (auto set = system_function<SetAware>(L"user32.dll", "SetProcessDPIAware")) set();
}

// GetDpiForWindow gives 0 for an invalid window. That case, like a system without the function,
// falls back to the nearest monitor's DPI.
UINT window_dpi(HWND window) {
  static const auto for_window = system_function<DpiForWindow>(L"user32.dll", "GetDpiForWindow");
  if (for_window) {
    if (const UINT dpi = for_window(window); dpi > 0) return dpi;
  }
  return monitor_dpi(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
}

SIZE outer_size_for_client(HWND window, double width, double height, UINT dpi) {
  static const auto adjust =
      system_function<AdjustForDpi>(L"user32.dll", "AdjustWindowRectExForDpi");
  // At 144 DPI the scale is 1.5, so a client area of 800 × 600 logical pixels becomes 1200 × 900
  // physical ones before the frame is added.
  const double scale = dpi / 96.0;
  RECT r{0, 0, static_cast<LONG>(std::lround(width * scale)),
         static_cast<LONG>(std::lround(height * scale))};
  const auto style = static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE));
  const auto ex_style = static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_EXSTYLE));
  // The frame's thickness depends on the DPI too, which only the newer function takes into
  // account. FALSE says that the window has no menu bar.
  if (adjust) {
    adjust(&r, style, FALSE, ex_style, dpi);
  } else {
    ::AdjustWindowRectEx(&r, style, FALSE, ex_style);
  }
  // The adjusted rectangle usually starts at negative coordinates, so the size is the difference
  // of its edges and not right and bottom alone.
  return {r.right - r.left, r.bottom - r.top};
}

HICON make_icon(const config::RgbaImage& image) {
  // The copy loop below trusts the pixel count, so it must match exactly: 32 × 32 needs 4096
  // bytes. Widening the width first keeps the product from being reckoned in 32 bits on a 64-bit
  // build.
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != std::size_t{image.width} * image.height * 4) {
    return nullptr;
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = static_cast<LONG>(image.width);
  header.bV5Height = -static_cast<LONG>(image.height);  // top row first
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  // With these masks a pixel lies in memory as blue, green, red, alpha, because the 32-bit value
  // is little-endian.
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HBITMAP color = ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                     &bits, nullptr, 0);
  if (screen) ::ReleaseDC(nullptr, screen);
  if (color == nullptr) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  // Red and blue change places: the RGBA bytes 11 22 33 44 are written as 33 22 11 44.
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    out[i] = image.pixels[i + 2];
    out[i + 1] = image.pixels[i + 1];
    out[i + 2] = image.pixels[i];
    out[i + 3] = image.pixels[i + 3];
  }
  // The alpha channel shapes the icon; the mask is only required to exist.
  HBITMAP mask =
      ::CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  // CreateIconIndirect copies both bitmaps, so they are deleted here whether or not it succeeded.
  // The icon itself belongs to the caller, who frees it with DestroyIcon.
  HICON icon = mask ? ::CreateIconIndirect(&info) : nullptr;
  ::DeleteObject(color);
  if (mask) ::DeleteObject(mask);
  return icon;
}

std::optional<MonitorInfo> monitor_info(HMONITOR monitor) {
  MONITORINFOEXW info{};
  // The size tells GetMonitorInfoW that this is the extended structure, the one with the device
  // name. It must be set before the call.
  info.cbSize = sizeof(info);
  if (monitor == nullptr || !::GetMonitorInfoW(monitor, &info)) return std::nullopt;
  MonitorInfo m;
  m.name = win32::to_utf8_lossy(info.szDevice);
  m.bounds = pixel_rect(info.rcMonitor);
  m.work_area = pixel_rect(info.rcWork);
  m.scale_factor = monitor_dpi(monitor) / 96.0;
  return m;
}

std::vector<MonitorInfo> all_monitors() {
  std::vector<MonitorInfo> monitors;
  ::EnumDisplayMonitors(nullptr, nullptr, &collect_monitor, reinterpret_cast<LPARAM>(&monitors));
  return monitors;
}

WindowState window_state(HWND window) {
  WindowState s;
  const int length = ::GetWindowTextLengthW(window);
  // One more character makes room for the terminating NUL. GetWindowTextW returns the count
  // without it, so the resize cuts the NUL off and also fits a title that became shorter between
  // the two calls.
  std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
  title.resize(static_cast<std::size_t>(::GetWindowTextW(window, title.data(), length + 1)));
  s.title = win32::to_utf8_lossy(title);
  s.scale_factor = window_dpi(window) / 96.0;
  RECT client{};
  ::GetClientRect(window, &client);
  s.inner_size = {client.right - client.left, client.bottom - client.top};
  // The client area's own origin is (0, 0); converted to screen coordinates it gives the place
  // inside the frame, while GetWindowRect below includes the frame.
  POINT origin{0, 0};
  ::ClientToScreen(window, &origin);
  s.inner_position = {origin.x, origin.y};
  RECT outer{};
  ::GetWindowRect(window, &outer);
  s.outer_size = {outer.right - outer.left, outer.bottom - outer.top};
  s.outer_position = {outer.left, outer.top};
  const auto style = ::GetWindowLongPtrW(window, GWL_STYLE);
  s.minimized = ::IsIconic(window) != FALSE;
  s.maximized = ::IsZoomed(window) != FALSE;
  s.fullscreen = false;
  s.focused = ::GetForegroundWindow() == window;
  s.visible = ::IsWindowVisible(window) != FALSE;
  s.resizable = (style & WS_THICKFRAME) != 0;
  s.decorated = (style & WS_CAPTION) != 0;
  s.theme = dark_theme() ? Theme::kDark : Theme::kLight;
  return s;
}

}  // namespace zk::host::webview2
