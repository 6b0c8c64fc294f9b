#pragma once
// Lines that outside input can provoke (a page's refused calls, its refused browser openings)
// are written at most once per kind in each interval, so that no page can flood the error
// output. The first line of a burst is written at once; the rest are counted, and the next
// line of that kind says how many were left out.

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zk {

class BurstLog {
 public:
  using Clock = std::chrono::steady_clock;

  explicit BurstLog(Clock::duration interval = std::chrono::seconds(10)) : interval_(interval) {}

  // The line to write for `text` at `now`, or nothing while a burst of the same text lasts.
  std::optional<std::string> line(std::string_view text, Clock::time_point now);

 private:
  struct Kind {
    Clock::time_point written;
    std::size_t left_out = 0;
  };
  // Kinds beyond this many make room by forgetting the oldest (texts may quote page input).
  static constexpr std::size_t kKinds = 64;

  Clock::duration interval_;
  std::map<std::string, Kind, std::less<>> kinds_;
};

}  // namespace zk
