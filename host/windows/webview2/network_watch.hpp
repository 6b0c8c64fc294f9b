#pragma once
// Tells a window when the machine's network interfaces change (an interface comes up or goes
// down, an address is given or taken): the window then tries a failed load again at once
// instead of waiting for its next attempt. Windows calls back on a thread of its own; the
// watch only posts kNetworkChanged to the window, whose thread does the rest.
#include <windows.h>

namespace zk::host::webview2 {

inline constexpr UINT kNetworkChanged = WM_APP + 5;

class NetworkWatch {
 public:
  NetworkWatch() = default;
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;
  ~NetworkWatch() { stop(); }

  // Starts posting kNetworkChanged to `window`; without a watch when the system offers none.
  void start(HWND window);
  // Stops; no message is posted once this returns.
  void stop();

 private:
  HANDLE notification_ = nullptr;
};

}  // namespace zk::host::webview2
