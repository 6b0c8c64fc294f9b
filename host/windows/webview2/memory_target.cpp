/*
 * Turns the window's minimized state into the web view's memory target, calling the engine only
 * when that state differs from the last one it accepted.
 */
#include "memory_target.hpp"

#include "win32.hpp"

namespace zk::host::webview2 {

void MemoryTarget::window_sized(abi::WebView* view, WPARAM kind) {
  const bool low = kind == SIZE_MINIMIZED;
  if (view == nullptr || low == low_) return;
  win32::ComPtr<abi::WebView19> view19;
  if (FAILED(view->QueryInterface(abi::WebView19::iid, reinterpret_cast<void**>(view19.out()))) ||
      !view19) {
    return;
  }
  const auto level = low ? abi::MemoryUsageTargetLevel::kLow : abi::MemoryUsageTargetLevel::kNormal;
  // Remembered only on success, so a failed call is tried again at the next size message.
  if (SUCCEEDED(view19->put_MemoryUsageTargetLevel(level))) low_ = low;
}

}  // namespace zk::host::webview2
