#pragma once
// Process-level start-up helpers: thread naming, the stack-overflow report, big-stack threads.

#include <cstddef>
#include <functional>

#include "base/result.hpp"

namespace zk::host::process {

// Names the calling thread and installs, for it, the report that writes one line naming the
// thread to standard error when its stack overflows, and then ends the process.
void prepare_thread(const char* name);

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it to finish. The
// error carries the operating system's text when the thread cannot be started.
Result<void> run_on_new_thread(std::size_t stack_bytes, const char* name,
                               std::function<void()> work);

}  // namespace zk::host::process
