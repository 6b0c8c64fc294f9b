#pragma once
// The engine's memory target follows the window: low while the window is minimized, so the
// engine may give memory back, and normal again once it is shown (where the runtime offers the
// setting, from 114 on).
#include <windows.h>

#include "engine_abi.hpp"

namespace zk::host::webview2 {

class MemoryTarget {
 public:
  // The window's size changed; `kind` is WM_SIZE's wParam (SIZE_MINIMIZED, SIZE_RESTORED, ...).
  void window_sized(abi::WebView* view, WPARAM kind);

 private:
  bool low_ = false;
};

}  // namespace zk::host::webview2
