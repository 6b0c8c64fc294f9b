/*
 * Doubles the retry wait for each failure already counted, never returning more than `every_`.
 */
#include "update/schedule.hpp"

#include <algorithm>

namespace zk::update {

std::chrono::seconds CheckSchedule::after_failure() {
  std::chrono::seconds wait = kFirstRetry;
  for (int i = 0; i < failures_ && wait < every_; ++i) wait *= 2;
  ++failures_;
  return std::min(wait, every_);
}

}  // namespace zk::update
