#pragma once
// What a user without the web engine's runtime sees: a task dialog that says so and links
// to the runtime's download page. Window creation then fails with kMissingRuntimeError.
#include <string_view>

namespace zk::host::webview2 {

inline constexpr std::string_view kMissingRuntimeError =
    "runtime error: Could not find the webview runtime, make sure it is installed";
inline constexpr wchar_t kRuntimeDownloadUrl[] =
    L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/";

// Shows the dialog (no owner window) until the user closes it. A click on the link opens
// the download page in the default browser.
void show_missing_runtime_dialog();

}  // namespace zk::host::webview2
