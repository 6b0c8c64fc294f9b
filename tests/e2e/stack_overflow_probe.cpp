// Test program: prepares its main thread as the shell does, then recurses without end; with
// the argument "worker" the recursion runs on a worker thread named "build-context" instead.
#include <cstdio>
#include <cstring>

#include "host/platform.hpp"

namespace {
// volatile and a per-call buffer keep the compiler from turning the recursion into a loop.
int recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  return recurse(depth + 1) + frame[0];
}
}  // namespace

int main(int argc, char** argv) {
  const zk::host::Platform platform = zk::host::native_platform();
  platform.prepare_thread("main");
  if (argc > 1 && std::strcmp(argv[1], "worker") == 0) {
    auto ran = platform.run_on_new_thread(8 * 1024 * 1024, "build-context",
                                          [] { std::printf("%d\n", recurse(0)); });
    if (!ran) std::fprintf(stderr, "%s\n", ran.error().message.c_str());
    return 3;
  }
  std::printf("%d\n", recurse(0));
  return 0;
}
