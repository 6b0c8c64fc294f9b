#pragma once
// NavigationPolicy: keeps the window on the dashboard's domain. Outside http(s) pages, and
// the dashboard's own "/desktop/start" pages, open in the default browser instead.

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "base/url.hpp"
#include "host/window.hpp"

namespace zk::host {
class App;
enum class Initiator;
}  // namespace zk::host

namespace zk::shell {

struct NavigationDecision {
  bool allow = true;          // the navigation goes on in the window
  bool open_outside = false;  // the URL is handed to the default browser
  bool operator==(const NavigationDecision&) const = default;
};

// True when `host` is `domain` or ends with "." + `domain` (exact bytes; the URL parser has
// already lower-cased and normalized domain hosts).
bool is_inside_host(std::string_view host, std::string_view domain);

// `path` with its percent-encoded unreserved characters decoded (letters, digits, "-", ".",
// "_", "~"): the spellings a server takes for one path become one.
std::string decode_unreserved(std::string_view path);

// How many pages a window's page may open in the browser without the user: a few within a
// short time. Openings the user started always go through and are not counted.
class OpeningLimit {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kOpenings = 3;
  static constexpr Clock::duration kInterval = std::chrono::seconds(10);

  // Whether an opening at `now` may go on; an admitted one counts from then on.
  bool admit(host::Initiator initiator, Clock::time_point now);

 private:
  std::deque<Clock::time_point> recent_;  // the admitted openings of the last interval
};

// The decision for one top-level navigation to `target`.
NavigationDecision decide_navigation(const url::Url& target, std::string_view dashboard_domain);

// The window's navigation handler: cancels what the decision sends outside and hands its
// full URL to the opener, whose outcome is not waited for, within the window's opening limit
// (a refused opening is one line on the error output per burst).
host::NavigationHandler make_navigation_policy(host::App& app);

}  // namespace zk::shell
