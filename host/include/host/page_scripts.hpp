#pragma once
// The page scripts embedded from host/assets.
#include <string_view>

namespace zk::host::scripts {
extern const std::string_view bridge_js;
extern const std::string_view link_interception_js;
}  // namespace zk::host::scripts
