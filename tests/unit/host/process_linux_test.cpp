// Threads started by run_on_new_thread: the work runs on its own thread with an alternate signal
// stack for the overflow report, and the thread gives that stack back when it ends (the
// sanitized run reports the stack left behind, and AddressSanitizer's own, if it does not).
#include <pthread.h>
#include <signal.h>

#include <cstddef>

#include <gtest/gtest.h>

#include "host/platform.hpp"

namespace {

// The platform record's thread start, as the run function uses it.
const auto run_on_new_thread = zk::host::native_platform().run_on_new_thread;

struct SeenOnThread {
  bool ran = false;
  bool other_thread = false;
  stack_t alt{};
};

SeenOnThread run_and_look() {
  SeenOnThread seen;
  const pthread_t caller = pthread_self();
  auto started = run_on_new_thread(std::size_t{1} << 20, "probe", [&] {
    seen.ran = true;
    seen.other_thread = pthread_equal(pthread_self(), caller) == 0;
    sigaltstack(nullptr, &seen.alt);
  });
  EXPECT_TRUE(started.has_value());
  return seen;
}

TEST(RunOnNewThread, WorkRunsOnItsOwnThreadWithAnAlternateSignalStack) {
  const SeenOnThread seen = run_and_look();
  ASSERT_TRUE(seen.ran);
  EXPECT_TRUE(seen.other_thread);
  EXPECT_NE(seen.alt.ss_sp, nullptr);
  EXPECT_EQ(seen.alt.ss_flags & SS_DISABLE, 0);
  // What the one-line report needs to be written from the alternate stack.
  EXPECT_GE(seen.alt.ss_size, std::size_t{20480});
}

TEST(RunOnNewThread, ThreadsOneAfterAnotherEachGetAWorkingAlternateStack) {
  for (int i = 0; i < 20; ++i) {
    const SeenOnThread seen = run_and_look();
    ASSERT_TRUE(seen.ran) << "thread " << i;
    ASSERT_NE(seen.alt.ss_sp, nullptr) << "thread " << i;
    ASSERT_EQ(seen.alt.ss_flags & SS_DISABLE, 0) << "thread " << i;
  }
}

TEST(RunOnNewThread, TheCallersOwnAlternateStackIsLeftAlone) {
  stack_t before{};
  ASSERT_EQ(sigaltstack(nullptr, &before), 0);
  run_and_look();
  stack_t after{};
  ASSERT_EQ(sigaltstack(nullptr, &after), 0);
  EXPECT_EQ(after.ss_sp, before.ss_sp);
  EXPECT_EQ(after.ss_flags, before.ss_flags);
}

}  // namespace
