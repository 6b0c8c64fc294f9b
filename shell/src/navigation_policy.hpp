#pragma once
// NavigationPolicy: keeps the window on the dashboard's domain. Outside http(s) pages, and
// the dashboard's own "/desktop/start" pages, open in the default browser instead.

#include <string_view>

#include "base/url.hpp"
#include "host/window.hpp"

namespace zk::host {
class App;
}

namespace zk::shell {

struct NavigationDecision {
  bool allow = true;          // the navigation goes on in the window
  bool open_outside = false;  // the URL is handed to the default browser
  bool operator==(const NavigationDecision&) const = default;
};

// True when `host` is `domain` or ends with "." + `domain` (exact bytes; the URL parser has
// already lower-cased and normalized domain hosts).
bool is_inside_host(std::string_view host, std::string_view domain);

// The decision for one top-level navigation to `target`.
NavigationDecision decide_navigation(const url::Url& target, std::string_view dashboard_domain);

// The window's navigation handler: cancels what the decision sends outside and hands its
// full URL to the opener, whose outcome is not waited for.
host::NavigationHandler make_navigation_policy(host::App& app);

}  // namespace zk::shell
