#pragma once
// When the next check runs: every `every` after a check that worked; after a failure first
// kFirstRetry later, doubling with each failure in a row, never later than `every`. A server
// that is down therefore sees one request per interval at most, never a storm.

#include <chrono>

namespace zk::update {

inline constexpr std::chrono::minutes kFirstRetry{30};

class CheckSchedule {
 public:
  explicit CheckSchedule(std::chrono::hours every) : every_(every) {}

  std::chrono::seconds after_success() {
    failures_ = 0;
    return every_;
  }
  std::chrono::seconds after_failure();
  int failures() const { return failures_; }

 private:
  std::chrono::seconds every_;
  int failures_ = 0;
};

}  // namespace zk::update
