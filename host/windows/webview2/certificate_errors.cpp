/*
 * Registers a handler on the web view that cancels a request when the engine reports a server
 * certificate error, then passes the request's address to the caller's function.
 */
#include "certificate_errors.hpp"

#include <utility>

#include "com_object.hpp"
#include "win32.hpp"

namespace zk::host::webview2 {

void refuse_certificate_errors(abi::WebView* view,
                               std::function<void(const std::string& uri)> refused) {
  win32::ComPtr<abi::WebView14> view14;
  if (FAILED(view->QueryInterface(abi::WebView14::iid, reinterpret_cast<void**>(view14.out()))) ||
      !view14) {
    return;
  }
  auto refuse = make_handler<abi::ServerCertificateErrorHandler>(
      [refused = std::move(refused)](abi::WebView*,
                                     abi::ServerCertificateErrorArgs* args) -> HRESULT {
        // Cancelling comes first, so the decision already stands if `refused` throws; its result,
        // not that of get_RequestUri, goes back to the engine.
        const HRESULT result = args->put_Action(abi::ServerCertificateErrorAction::kCancel);
        LPWSTR uri = nullptr;
        if (refused && SUCCEEDED(args->get_RequestUri(&uri))) refused(take_text(uri));
        return result;
      });
  abi::EventToken token{};
  view14->add_ServerCertificateErrorDetected(refuse.get(), &token);
}

}  // namespace zk::host::webview2
