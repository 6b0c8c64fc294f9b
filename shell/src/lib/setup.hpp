#pragma once
#include <string_view>

#include "base/result.hpp"
#include "host/app.hpp"

namespace zk::shell {

// The page-start script that tells the dashboard it runs in the desktop shell.
inline constexpr std::string_view kDesktopMarkerScript =
    R"(window.__ZELKORA_DESKTOP__ = true; window.__ZELKORA_DESKTOP_VERSION__ = "1.0.0";)";

inline constexpr std::string_view kMainWindowTitle = "Zelkora Merchant";

// The setup step: registers the link scheme, subscribes the deep-link router and opens the
// window `main` on the dashboard.
Result<void> setup(host::App& app);

}  // namespace zk::shell
