#include "lib/setup.hpp"

#include <cstdio>
#include <cstdlib>

#include "deep_link_router.hpp"
#include "host/deep_link_service.hpp"
#include "navigation_policy.hpp"

namespace zk::shell {

Result<void> setup(host::App& app) {
  // 1. The deep-link service is always registered; its absence is a programming error.
  auto* deep_link = app.service<host::DeepLinkService>();
  if (!deep_link) {
    std::fprintf(stderr, "the deep-link service is not registered\n");
    std::abort();
  }
  // 2. Register the link schemes for this user; the outcome does not matter to start-up, so
  // the window does not wait for it.
  deep_link->start_register_all();
  // 3. Every link event from here on reaches the router.
  auto listening = app.events().listen("deep-link://new-url", make_deep_link_router(app));
  if (!listening) return std::unexpected(listening.error());
  // 4.–5. The dashboard origin, parsed once per run.
  const std::string& origin_text = app.context().config.dashboard_origin;
  auto origin = url::parse(origin_text);
  if (!origin) {
    std::fprintf(stderr, "invalid dashboard origin \"%s\": %s\n", origin_text.c_str(),
                 origin.error().message.c_str());
    std::abort();
  }
  // 6. The window `main`.
  auto window = host::WindowBuilder(app, "main", *origin)
                    .title(std::string(kMainWindowTitle))
                    .inner_size(1200, 800)
                    .min_inner_size(880, 600)
                    .page_start_script(std::string(kDesktopMarkerScript))
                    .on_navigation(make_navigation_policy(app))
                    .build();
  if (!window) return std::unexpected(window.error());
  return {};
}

}  // namespace zk::shell
