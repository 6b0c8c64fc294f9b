#pragma once
// The main thread's stack bounds, for the stack-overflow report, worked out from what the
// kernel set up at exec instead of from /proc/self/maps (which glibc's pthread_getattr_np
// reads and parses for the main thread: a quarter of a launch that only hands over).

#include <cstdint>
#include <optional>

namespace zk::host::native {

struct StackBounds {
  std::uintptr_t low = 0;   // the lowest address the stack may grow down to
  std::uintptr_t high = 0;  // the end of the stack's mapping
};

// The kernel puts the executable's file name (AT_EXECFN) last on the new stack, one pointer
// below the end of its mapping, and lets the stack grow down to RLIMIT_STACK below that end.
// Empty when that cannot be told for sure (no or unlimited limit, a layout other than that),
// in which case the caller asks pthread_getattr_np.
std::optional<StackBounds> main_stack_from_layout();

}  // namespace zk::host::native
