#include "network_watch.hpp"

// The IP helper's declarations need winsock2's and ws2ipdef's first.
#include <winsock2.h>
#include <ws2ipdef.h>
// (kept apart, so that the order stays)
#include <iphlpapi.h>
#include <netioapi.h>

namespace zk::host::webview2 {

namespace {

void CALLBACK interface_changed(PVOID window, PMIB_IPINTERFACE_ROW /*row*/,
                                MIB_NOTIFICATION_TYPE /*type*/) {
  ::PostMessageW(static_cast<HWND>(window), kNetworkChanged, 0, 0);
}

}  // namespace

void NetworkWatch::start(HWND window) {
  stop();
  if (::NotifyIpInterfaceChange(AF_UNSPEC, &interface_changed, window, FALSE, &notification_) !=
      NO_ERROR) {
    notification_ = nullptr;
  }
}

void NetworkWatch::stop() {
  // Returns once no callback runs any more.
  if (notification_) ::CancelMibChangeNotify2(notification_);
  notification_ = nullptr;
}

}  // namespace zk::host::webview2
