#include "certificate_errors.hpp"

#include "com_object.hpp"
#include "win32.hpp"

namespace zk::host::webview2 {

void refuse_certificate_errors(abi::WebView* view) {
  win32::ComPtr<abi::WebView14> view14;
  if (FAILED(view->QueryInterface(abi::WebView14::iid, reinterpret_cast<void**>(view14.out()))) ||
      !view14) {
    return;
  }
  auto refuse = make_handler<abi::ServerCertificateErrorHandler>(
      [](abi::WebView*, abi::ServerCertificateErrorArgs* args) -> HRESULT {
        return args->table->put_Action(args, abi::ServerCertificateErrorAction::kCancel);
      });
  abi::EventToken token{};
  view14->table->add_ServerCertificateErrorDetected(view14.get(), refuse.get(), &token);
}

}  // namespace zk::host::webview2
