// Threads started by run_on_new_thread: the work runs on its own thread with an alternate signal
// stack for the overflow report, and the thread gives that stack back when it ends (the
// sanitized run reports the stack left behind, and AddressSanitizer's own, if it does not).
// The main thread's stack bounds, worked out without /proc, are glibc's.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include <gtest/gtest.h>

#include "host/platform.hpp"
#include "main_stack_linux.hpp"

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

// The lowest address of the calling (main) thread's stack as glibc reports it, from
// /proc/self/maps and the limit.
std::uintptr_t glibc_stack_low() {
  pthread_attr_t attr;
  EXPECT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
  void* low = nullptr;
  std::size_t size = 0;
  EXPECT_EQ(pthread_attr_getstack(&attr, &low, &size), 0);
  pthread_attr_destroy(&attr);
  return reinterpret_cast<std::uintptr_t>(low);
}

TEST(MainThreadStack, BoundsFromTheExecLayoutAreGlibcsUnderEveryLimit) {
  ASSERT_EQ(gettid(), getpid()) << "the test runs on the main thread";
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &saved), 0);
  if (saved.rlim_cur == RLIM_INFINITY) GTEST_SKIP() << "no stack limit: glibc's bounds are used";
  // The limit as the test runner set it, and smaller ones, one not a whole number of pages:
  // the bounds follow the limit of the moment, as the kernel's does.
  const rlim_t limits[] = {saved.rlim_cur, rlim_t{4} << 20, (rlim_t{2} << 20) + 1000};
  for (const rlim_t limit : limits) {
    rlimit lowered = saved;
    lowered.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_STACK, &lowered), 0);
    const auto bounds = zk::host::native::main_stack_from_layout();
    const std::uintptr_t expected = glibc_stack_low();
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    ASSERT_EQ(setrlimit(RLIMIT_STACK, &saved), 0);
    ASSERT_TRUE(bounds.has_value()) << "limit " << limit;
    EXPECT_EQ(bounds->low, expected) << "limit " << limit;
    EXPECT_LT(bounds->low, here);
    EXPECT_GT(bounds->high, here);
    // The whole stack lies within the limit of the moment.
    EXPECT_LE(bounds->high - bounds->low, limit) << "limit " << limit;
  }
}

}  // namespace
