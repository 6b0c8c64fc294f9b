#pragma once

namespace zk::shell {
// The shell's whole life: start-up, the event loop, exit. Returns only a failure status.
int run(int argc, char** argv);
}  // namespace zk::shell
