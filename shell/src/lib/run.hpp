#pragma once

#include <string>
#include <vector>

namespace zk::shell {
// The shell's whole life: start-up, the event loop, exit. Returns only a failure status.
// `args` are the command-line arguments as UTF-8 text, the program path first.
int run(std::vector<std::string> args);
int run(int argc, char** argv);
}  // namespace zk::shell
