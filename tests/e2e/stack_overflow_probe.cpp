// Test program: prepares its main thread as the shell does, then recurses without end.
#include <cstdio>

#include "host/process.hpp"

namespace {
// volatile and a per-call buffer keep the compiler from turning the recursion into a loop.
int recurse(volatile int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  return recurse(depth + 1) + frame[0];
}
}  // namespace

int main() {
  zk::host::process::prepare_thread("main");
  std::printf("%d\n", recurse(0));
  return 0;
}
