#pragma once
// DeepLinkRouter: turns each "deep-link://new-url" event into navigations of the window
// "main" to the dashboard's consume endpoint, and brings the window forward.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.hpp"
#include "host/event_bus.hpp"

namespace zk::host {
class App;
}

namespace zk::shell {

// The event payload: a JSON array of strings, each an absolute URL, with nothing but
// whitespace around the array. Anything else voids the whole payload (nullopt).
std::optional<std::vector<url::Url>> parse_link_payload(std::string_view payload);

// DashboardOrigin + "/desktop/consume?" + the link's query (as serialized, or empty), or
// nullopt when the link's scheme is not "zelkora".
std::optional<std::string> consume_target_text(const url::Url& link,
                                               std::string_view dashboard_origin);

// Routes one link event. For each "zelkora" link of a valid payload, in order: the window
// `main` is looked up anew (`find_main()` gives a pointer-like handle, null when there is no
// such window), navigates to the consume target and comes forward; errors are ignored and
// each step is still attempted. The listener below is this with the application's window.
template <class FindMain>
void route_link_event(std::string_view payload, std::string_view dashboard_origin,
                      FindMain&& find_main) {
  auto links = parse_link_payload(payload);
  if (!links) return;
  for (const auto& link : *links) {
    auto text = consume_target_text(link, dashboard_origin);
    if (!text) continue;
    auto window = find_main();
    if (!window) continue;
    auto target = url::parse(*text);
    if (!target) continue;
    // Off the loop's thread the window queues the operations in this order.
    (void)window->navigate(*target);
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
  }
}

// The listener the setup step subscribes to the link event.
host::EventHandler make_deep_link_router(host::App& app);

}  // namespace zk::shell
