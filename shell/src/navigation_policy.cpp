#include "navigation_policy.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "base/burst_log.hpp"
#include "base/utf8.hpp"
#include "host/app.hpp"
#include "host/backend.hpp"
#include "host/opener_service.hpp"

namespace zk::shell {

namespace {

constexpr std::string_view kStartPath = "/desktop/start";

bool is_unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string decode_unreserved(std::string_view path) {
  return utf8::percent_decode_if(path, &is_unreserved);
}

bool OpeningLimit::admit(host::Initiator initiator, Clock::time_point now) {
  if (initiator == host::Initiator::kUser) return true;
  while (!recent_.empty() && now - recent_.front() >= kInterval) recent_.pop_front();
  if (recent_.size() >= kOpenings) return false;
  recent_.push_back(now);
  return true;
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
  // Every spelling of the path that the server takes for the start path is one.
  if (!outside && decode_unreserved(target.pathname()).starts_with(kStartPath)) outside = true;
  const bool web = target.scheme() == "http" || target.scheme() == "https";
  if (web && outside) return {false, true};
  return {true, false};
}

host::NavigationHandler make_navigation_policy(host::App& app) {
  // Per window: how many pages it opened in the browser lately, and the lines about refusals.
  struct Openings {
    OpeningLimit limit;
    BurstLog refusals;
  };
  auto openings = std::make_shared<Openings>();
  return [&app, openings](const url::Url& target, host::Initiator initiator) {
    const auto decision = decide_navigation(target, app.context().config.dashboard_domain);
    if (decision.open_outside) {
      const auto now = OpeningLimit::Clock::now();
      if (!openings->limit.admit(initiator, now)) {
        if (auto line = openings->refusals.line(
                "a page asked to open too many pages in the browser without the user; the "
                "browser was not opened",
                now)) {
          std::fprintf(stderr, "%s\n", line->c_str());
        }
        return decision.allow;
      }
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
