#pragma once
// DeepLinkRouter: turns each "deep-link://new-url" event into navigations of the window
// "main" to the dashboard's consume endpoint, one at a time and in order, and brings the
// window forward.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.hpp"
#include "host/backend.hpp"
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

// The consume navigations waiting for the window, in the order their links arrived. A link
// can carry a one-time token, so a navigation that replaced the one before it before that
// one's request was sent would lose a link: the next navigation goes only once the one before
// it has been answered — its load started and then committed a document or failed. An answer
// that does not come within `answer_limit` counts as given (checked whenever the queue is
// told something). At most `capacity` targets of at most `capacity_bytes` together wait; a
// further one drops the oldest waiting ones until it fits.
class LinkQueue {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kCapacity = 1024;
  static constexpr std::size_t kCapacityBytes = std::size_t{8} * 1024 * 1024;
  static constexpr Clock::duration kAnswerLimit = std::chrono::seconds(20);

  explicit LinkQueue(std::size_t capacity = kCapacity, Clock::duration answer_limit = kAnswerLimit,
                     std::size_t capacity_bytes = kCapacityBytes)
      : capacity_(capacity), capacity_bytes_(capacity_bytes), answer_limit_(answer_limit) {}

  struct Added {
    std::optional<std::string> navigate;  // the target to navigate to now
    bool dropped_oldest = false;          // the oldest waiting target(s) were dropped for this one
  };
  Added add(std::string target, Clock::time_point now);
  // A step of the window's top-level load; the target to navigate to now, when this answered
  // the navigation in flight (or that one's time ran out).
  std::optional<std::string> on_load_step(host::LoadStep step, std::string_view url,
                                          Clock::time_point now);
  // The navigation in flight could not be started (no window, or refused at once): it counts
  // as answered; the next target to navigate to, if any.
  std::optional<std::string> not_sent(Clock::time_point now);
  // Nothing is waiting any more (the window is gone).
  void clear();

  bool awaiting_answer() const { return in_flight_.has_value(); }
  std::size_t capacity() const { return capacity_; }
  std::size_t waiting() const { return waiting_.size(); }

 private:
  std::optional<std::string> next(Clock::time_point now);
  bool overdue(Clock::time_point now) const;

  std::size_t capacity_;
  std::size_t capacity_bytes_;
  Clock::duration answer_limit_;
  std::deque<std::string> waiting_;
  std::size_t waiting_bytes_ = 0;
  std::optional<std::string> in_flight_;
  bool started_ = false;  // the load of the target in flight has started
  Clock::time_point sent_at_{};
};

// The stderr line for a dropped link (it names no link: a link may carry a token).
void report_dropped_link(std::size_t capacity);

// Sends `target` and those that follow it whenever one cannot even start: the window `main`
// is looked up anew (`find_main()` gives a pointer-like handle, null when there is no such
// window) and navigates; without a window nothing waits any more.
template <class FindMain>
void send_consume(LinkQueue& queue, std::optional<std::string> target, FindMain&& find_main) {
  while (target) {
    auto window = find_main();
    if (!window) {
      queue.clear();
      return;
    }
    auto parsed = url::parse(*target);
    if (parsed && window->navigate(*parsed)) return;
    target = queue.not_sent(LinkQueue::Clock::now());
  }
}

// Routes one link event. For each "zelkora" link of a valid payload, in order: its consume
// target joins the queue (and is navigated to when nothing awaits an answer), and the window
// `main`, looked up anew, comes forward; errors are ignored and each step is still attempted.
// The listener below is this with the application's window.
template <class FindMain>
void route_link_event(std::string_view payload, std::string_view dashboard_origin, LinkQueue& queue,
                      FindMain&& find_main) {
  auto links = parse_link_payload(payload);
  if (!links) return;
  for (const auto& link : *links) {
    auto text = consume_target_text(link, dashboard_origin);
    if (!text) continue;
    auto window = find_main();
    if (!window) continue;
    // Queued as the window will name it when its load starts: the serialized URL.
    if (auto parsed = url::parse(*text)) *text = parsed->href();
    auto added = queue.add(std::move(*text), LinkQueue::Clock::now());
    if (added.dropped_oldest) report_dropped_link(queue.capacity());
    send_consume(queue, std::move(added.navigate), find_main);
    // Off the loop's thread the window queues the operations in this order.
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
  }
}

// Routes one load step of the window `main` to the queue.
template <class FindMain>
void route_load_step(host::LoadStep step, std::string_view url, LinkQueue& queue,
                     FindMain&& find_main) {
  send_consume(queue, queue.on_load_step(step, url, LinkQueue::Clock::now()), find_main);
}

// The listener the setup step subscribes to the link event; it also watches the loads of the
// window `main`.
host::EventHandler make_deep_link_router(host::App& app);

}  // namespace zk::shell
