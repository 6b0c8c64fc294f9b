/*
 * Turns deep-link payloads into navigation targets and decides when each may be sent. The router
 * made at the end connects two callbacks, one for link events and one for load steps of the main
 * window, to a single queue under one mutex. A link event adds targets; a load step that answers
 * the one in flight releases the next. The queue does no navigation and reads no clock: callers
 * pass in the time and navigate to the targets it returns.
 */
#include "deep_link_router.hpp"

#include <cstdio>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "host/app.hpp"

namespace zk::shell {

namespace {
constexpr std::string_view kRoutedScheme = "zelkora";
constexpr std::string_view kConsumePath = "/desktop/consume?";
}  // namespace

std::optional<std::vector<url::Url>> parse_link_payload(std::string_view payload) {
  // Strict JSON: only whitespace may surround the value; invalid text gives a discarded value.
  const auto value = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_array()) return std::nullopt;
  std::vector<url::Url> links;
  links.reserve(value.size());
  for (const auto& element : value) {
    // The type is tested first because get_ref throws when the element is not a string.
    if (!element.is_string()) return std::nullopt;
    auto link = url::parse(element.get_ref<const std::string&>());
    if (!link) return std::nullopt;
    links.push_back(std::move(*link));
  }
  return links;
}

std::optional<std::string> consume_target_text(const url::Url& link,
                                               std::string_view dashboard_origin) {
  if (link.scheme() != kRoutedScheme) return std::nullopt;
  // The parts are simply joined, so the origin must come without a trailing slash. A link without
  // a query gives a target that ends in "?".
  std::string target(dashboard_origin);
  target += kConsumePath;
  target += link.query().value_or("");
  return target;
}

LinkQueue::Added LinkQueue::add(std::string target, Clock::time_point now) {
  Added added;
  if (overdue(now)) in_flight_.reset();
  // Sent at once only when nothing waits either; otherwise the new target would overtake older
  // ones.
  if (!in_flight_ && waiting_.empty()) {
    in_flight_ = target;
    started_ = false;
    sent_at_ = now;
    added.navigate = std::move(target);
    return added;
  }
  // Only waiting targets count towards the limits, not the one in flight. With a capacity of 2 and
  // A and B waiting, adding C drops A.
  while (!waiting_.empty() &&
         (waiting_.size() >= capacity_ || waiting_bytes_ + target.size() > capacity_bytes_)) {
    waiting_bytes_ -= waiting_.front().size();
    waiting_.pop_front();
    added.dropped_oldest = true;
  }
  waiting_bytes_ += target.size();
  waiting_.push_back(std::move(target));
  // Reached with nothing in flight when the previous target ran out of time. The oldest waiting
  // target goes first, which need not be the new one.
  if (!in_flight_) added.navigate = next(now);
  return added;
}

std::optional<std::string> LinkQueue::on_load_step(host::LoadStep step, std::string_view url,
                                                   Clock::time_point now) {
  if (!in_flight_) return std::nullopt;
  // Tested before the step is looked at, so any step of any load can release the next target once
  // the limit has passed.
  if (overdue(now)) return next(now);
  switch (step) {
    case host::LoadStep::kStarted:
      // Only the load of the target itself: a load that was going on before it was sent
      // (and that the target's load replaces) answers nothing.
      if (url == *in_flight_) started_ = true;
      return std::nullopt;
    case host::LoadStep::kCommitted:
    case host::LoadStep::kFailed:
      // The end of an earlier load answers nothing either.
      if (!started_ && url != *in_flight_) return std::nullopt;
      return next(now);
  }
  return std::nullopt;
}

std::optional<std::string> LinkQueue::not_sent(Clock::time_point now) { return next(now); }

void LinkQueue::clear() {
  waiting_.clear();
  waiting_bytes_ = 0;
  in_flight_.reset();
  started_ = false;
}

// Gives up the target in flight, whatever became of it, and puts the oldest waiting one in its
// place. The byte count is lowered before the move, while the string still has its size. The
// caller gets a copy, since on_load_step compares later URLs with in_flight_.
std::optional<std::string> LinkQueue::next(Clock::time_point now) {
  in_flight_.reset();
  started_ = false;
  if (waiting_.empty()) return std::nullopt;
  waiting_bytes_ -= waiting_.front().size();
  in_flight_ = std::move(waiting_.front());
  waiting_.pop_front();
  sent_at_ = now;
  return in_flight_;
}

bool LinkQueue::overdue(Clock::time_point now) const {
  // With a limit of 20 seconds a target is overdue from exactly 20 seconds after it was sent.
  return in_flight_ && now - sent_at_ >= answer_limit_;
}

void report_dropped_link(std::size_t capacity) {
  std::fprintf(stderr,
               "a deep link was dropped: more than %zu links (or too many bytes of links) were "
               "waiting for the window; the oldest waiting link was given up\n",
               capacity);
  std::fflush(stderr);
}

host::EventHandler make_deep_link_router(host::App& app) {
  struct Router {
    std::mutex mutex;
    LinkQueue queue;
  };
  // Both callbacks share ownership, so the queue lives as long as either of them. `app` is
  // captured by reference and must outlive them.
  auto router = std::make_shared<Router>();
  auto find_main = [&app] { return app.window("main"); };
  app.watch_loads(
      [router, find_main](std::string_view label, host::LoadStep step, std::string_view url) {
        if (label != "main") return;
        std::lock_guard lock(router->mutex);
        route_load_step(step, url, router->queue, find_main);
      });
  return [&app, router, find_main](std::string_view payload) {
    // Held for the whole event, so no load step is handled between a target joining the queue and
    // its navigation.
    std::lock_guard lock(router->mutex);
    route_link_event(payload, app.context().config.dashboard_origin, router->queue, find_main);
  };
}

}  // namespace zk::shell
