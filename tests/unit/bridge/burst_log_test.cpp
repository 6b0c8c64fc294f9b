// Lines a page can provoke: one per burst of the same line, with the count of those left out.
#include "base/burst_log.hpp"

#include <gtest/gtest.h>

namespace zk {
namespace {

using std::chrono::seconds;

TEST(BurstLog, OneLinePerBurstAndTheNextSaysHowManyWereLeftOut) {
  BurstLog log(seconds(10));
  const auto t0 = BurstLog::Clock::time_point{} + std::chrono::hours(1);
  EXPECT_EQ(log.line("refused", t0), "refused");
  for (int i = 1; i <= 50; ++i) EXPECT_FALSE(log.line("refused", t0 + seconds(i % 10))) << i;
  // Another line is a burst of its own.
  EXPECT_EQ(log.line("dropped", t0 + seconds(5)), "dropped");
  EXPECT_EQ(log.line("refused", t0 + seconds(10)), "refused (50 more left out before this one)");
  EXPECT_FALSE(log.line("refused", t0 + seconds(11)));
  EXPECT_EQ(log.line("refused", t0 + seconds(30)), "refused (1 more left out before this one)");
  EXPECT_EQ(log.line("refused", t0 + seconds(40)), "refused");
}

TEST(BurstLog, ManyDifferentLinesForgetTheOldestAndNeverGrowWithout) {
  BurstLog log(seconds(10));
  const auto t0 = BurstLog::Clock::time_point{} + std::chrono::hours(1);
  for (int i = 0; i < 1000; ++i) {
    const std::string text = "line " + std::to_string(i);
    EXPECT_EQ(log.line(text, t0 + std::chrono::milliseconds(i)), text);
  }
  // The newest ones are still known: their bursts go on.
  EXPECT_FALSE(log.line("line 999", t0 + seconds(2)));
}

}  // namespace
}  // namespace zk
