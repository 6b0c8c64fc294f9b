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

// The parsed consume targets of a payload, in order (empty for a void payload).
std::vector<url::Url> consume_targets(std::string_view payload, std::string_view dashboard_origin);

// The listener the setup step subscribes to the link event.
host::EventHandler make_deep_link_router(host::App& app);

}  // namespace zk::shell
