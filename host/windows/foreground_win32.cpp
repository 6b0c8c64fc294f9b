#include "foreground_win32.hpp"

namespace zk::host::win32 {

namespace {

ForegroundGrant g_grant = &::AllowSetForegroundWindow;

}  // namespace

DWORD grant_foreground(HWND window) {
  DWORD process_id = 0;
  if (window == nullptr || ::GetWindowThreadProcessId(window, &process_id) == 0) return 0;
  // Refused when this launch holds no right to pass on (it was not started by the user's
  // action): the running instance then flashes its window instead.
  (void)g_grant(process_id);
  return process_id;
}

ForegroundGrant replace_foreground_grant(ForegroundGrant grant) {
  const ForegroundGrant previous = g_grant;
  g_grant = grant;
  return previous;
}

void bring_forward(HWND window) {
  if (window == nullptr) return;
  if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
  ::BringWindowToTop(window);
  if (::SetForegroundWindow(window) && ::GetForegroundWindow() == window) return;
  FLASHWINFO flash{};
  flash.cbSize = sizeof(flash);
  flash.hwnd = window;
  flash.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
  ::FlashWindowEx(&flash);
}

}  // namespace zk::host::win32
