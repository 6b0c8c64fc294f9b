/*
 * Thins out repeated log lines: a text that returns within interval_ of its last written line is
 * only counted, and the next one let through carries that count.
 */
#include "base/burst_log.hpp"

#include <algorithm>

namespace zk {

std::optional<std::string> BurstLog::line(std::string_view text, Clock::time_point now) {
  auto found = kinds_.find(text);
  if (found != kinds_.end() && now - found->second.written < interval_) {
    ++found->second.left_out;
    return std::nullopt;
  }
  std::string out(text);
  if (found != kinds_.end()) {
    if (found->second.left_out > 0) {
      out += " (" + std::to_string(found->second.left_out) + " more left out before this one)";
    }
    found->second = Kind{now, 0};
    return out;
  }
  // Makes room by forgetting the text written longest ago, along with its count.
  if (kinds_.size() == kKinds) {
    kinds_.erase(
        std::ranges::min_element(kinds_, {}, [](const auto& k) { return k.second.written; }));
  }
  kinds_.emplace(std::string(text), Kind{now, 0});
  return out;
}

}  // namespace zk
