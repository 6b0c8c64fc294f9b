#pragma once
// The Windows GUI backend: Win32 windows, each holding one web view of the WebView2 engine.
#include <memory>

#include "host/backend.hpp"

namespace zk::host::webview2 {

// The window class of the application's windows.
inline constexpr wchar_t kWindowClass[] = L"ZelkoraMerchantWindow";

std::unique_ptr<GuiBackend> make_backend();

}  // namespace zk::host::webview2
