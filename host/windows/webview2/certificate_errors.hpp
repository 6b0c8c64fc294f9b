#pragma once
// A server whose certificate the system does not trust gets no request: the engine's own page
// for such a navigation offers a way past the warning, and the shell never does. The load
// fails as any other failed load; `refused` learns the address of each refused request.
#include <functional>
#include <string>

#include "engine_abi.hpp"

namespace zk::host::webview2 {

void refuse_certificate_errors(abi::WebView* view,
                               std::function<void(const std::string& uri)> refused);

}  // namespace zk::host::webview2
