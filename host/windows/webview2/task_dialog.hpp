#pragma once
// Task dialogs live in version 6 of the common controls, which the executable's manifest
// selects; the function is resolved at run time so that a program without that manifest
// still starts.
#include <windows.h>

#include <commctrl.h>

namespace zk::host::webview2 {

using TaskDialogFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// TaskDialogIndirect, or null where the common controls in use have none.
TaskDialogFunction task_dialog_function();

}  // namespace zk::host::webview2
