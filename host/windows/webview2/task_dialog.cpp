/*
 * Looks up the task dialog function by name in comctl32.dll, which stays loaded so the pointer
 * stays valid.
 */
#include "task_dialog.hpp"

namespace zk::host::webview2 {

TaskDialogFunction task_dialog_function() {
  HMODULE controls = ::LoadLibraryW(L"comctl32.dll");
  if (controls == nullptr) return nullptr;
  return reinterpret_cast<TaskDialogFunction>(
      reinterpret_cast<void*>(::GetProcAddress(controls, "TaskDialogIndirect")));
}

}  // namespace zk::host::webview2
