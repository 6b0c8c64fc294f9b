#pragma once
// Bringing a window forward across processes. Windows lets a process take the foreground only
// with the right to: the launch the user started holds it and passes it on to the running
// instance before handing over; the running instance then raises its window, and flashes it
// where the system still refuses, so that the user sees where the launch went.
#include <windows.h>

namespace zk::host::win32 {

// Allows the process that owns `window` to bring its windows to the foreground. Returns the
// process id the right went to, 0 when `window` has no owner.
DWORD grant_foreground(HWND window);

// The system call that grants the right (AllowSetForegroundWindow). Tests replace it to see
// when, and to whom, a launch grants it; returns the one it replaces.
using ForegroundGrant = BOOL(WINAPI*)(DWORD process_id);
ForegroundGrant replace_foreground_grant(ForegroundGrant grant);

// Restores `window` when minimized, puts it on top and makes it the foreground window; when
// the system refuses the foreground, the window's frame and taskbar button flash until the
// user comes to it.
void bring_forward(HWND window);

}  // namespace zk::host::win32
