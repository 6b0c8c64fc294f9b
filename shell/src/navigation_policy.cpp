#include "navigation_policy.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "host/app.hpp"
#include "host/opener_service.hpp"

namespace zk::shell {

namespace {
constexpr std::string_view kStartPath = "/desktop/start";
}

bool is_inside_host(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

NavigationDecision decide_navigation(const url::Url& target, std::string_view dashboard_domain) {
  const auto host = target.host();
  bool outside = host && !host->empty() && !is_inside_host(*host, dashboard_domain);
  // The dashboard's start pages belong in the browser, where the user is signed in.
  if (!outside && target.pathname().starts_with(kStartPath)) outside = true;
  const bool web = target.scheme() == "http" || target.scheme() == "https";
  if (web && outside) return {false, true};
  return {true, false};
}

host::NavigationHandler make_navigation_policy(host::App& app) {
  return [&app](const url::Url& target) {
    const auto decision = decide_navigation(target, app.context().config.dashboard_domain);
    if (decision.open_outside) {
      auto* opener = app.service<host::OpenerService>();
      if (opener == nullptr) {
        // The run function always registers the opener: this is a programming error.
        std::fputs("the opener service is not registered\n", stderr);
        std::abort();
      }
      opener->open(target.href(), std::nullopt);
    }
    return decision.allow;
  };
}

}  // namespace zk::shell
