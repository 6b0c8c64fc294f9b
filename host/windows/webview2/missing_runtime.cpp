#include "missing_runtime.hpp"

#include <windows.h>

#include <commctrl.h>

#include <string>

#include "host/native_parts.hpp"
#include "task_dialog.hpp"
#include "win32.hpp"

namespace zk::host::webview2 {

namespace {

HRESULT CALLBACK on_dialog_event(HWND, UINT event, WPARAM, LPARAM, LONG_PTR) {
  // The only link of the dialog is the download page; the address opened is ours, not
  // whatever the notification carries.
  if (event == TDN_HYPERLINK_CLICKED) {
    native::open_target(win32::to_utf8_lossy(kRuntimeDownloadUrl), std::nullopt,
                        [](Result<void>) {});
  }
  return S_OK;
}

}  // namespace

void show_missing_runtime_dialog() {
  auto task_dialog = task_dialog_function();
  if (task_dialog == nullptr) return;
  const std::wstring url = kRuntimeDownloadUrl;
  const std::wstring content =
      L"Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it from "
      L"<A HREF=\"" +
      url + L"\">" + url +
      L"</A>\n\nYou may have it installed on another user account, but it is not available for "
      L"this one.";
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof(config);
  config.hwndParent = nullptr;
  // Escape closes it as the OK button does.
  config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = L"Error";
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszContent = content.c_str();
  config.pfCallback = &on_dialog_event;
  int button = 0;
  task_dialog(&config, &button, nullptr, nullptr);
}

}  // namespace zk::host::webview2
