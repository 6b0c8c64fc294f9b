// The window host on Windows: WebView2 windows. The engine's library itself is
// found and loaded only when the first window is created.
#include "host/native_parts.hpp"
#include "webview2_backend.hpp"

namespace zk::host {

Result<std::unique_ptr<GuiBackend>> native::load_gui_backend() { return webview2::make_backend(); }

}  // namespace zk::host
