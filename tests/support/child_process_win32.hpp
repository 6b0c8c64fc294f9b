#pragma once
// A child process of a Windows test: started with a command line, its output collected or
// sent to handles the test gives, waited for with a bound, and ended (exit code 99) when the
// test is done with it while it still runs.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "win32.hpp"

namespace zk::test {

// `exe` and then each of `args`, each quoted as the C runtime reads a command line.
std::wstring quoted_command_line(const std::wstring& exe, const std::vector<std::wstring>& args);

class ChildProcess {
 public:
  struct Options {
    // The working folder; empty: this process's.
    std::wstring cwd;
    // Collect the standard output and error streams (pipes read by threads of this process).
    bool capture = false;
    // Otherwise the streams the child writes to, handed to it when either is set; the caller
    // keeps them (inheritable) until the constructor returns and closes them itself.
    HANDLE out = nullptr;
    HANDLE err = nullptr;

    // Output collected, started in `cwd`.
    static Options collected(std::wstring cwd = L"") {
      Options options;
      options.cwd = std::move(cwd);
      options.capture = true;
      return options;
    }
    // Output sent to `out` and `err` (either may be nullptr: no such stream).
    static Options writing_to(HANDLE out, HANDLE err) {
      Options options;
      options.out = out;
      options.err = err;
      return options;
    }
  };

  // Starts `exe` with the whole `command_line` (the program's own name first, as the child's
  // argv[0]). started() says whether it did.
  ChildProcess(const std::wstring& exe, std::wstring command_line, const Options& options);
  ChildProcess(const std::wstring& exe, std::wstring command_line)
      : ChildProcess(exe, std::move(command_line), Options{}) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Ends the process when it still runs (exit code 99, waiting at most 10 s for it) and
  // collects the rest of its output.
  ~ChildProcess();

  bool started() const { return static_cast<bool>(process_); }
  DWORD id() const { return id_; }
  HANDLE handle() const { return process_.get(); }

  // The exit code once the process has ended, waiting at most `wait`; nothing while it runs
  // (or when it never started).
  std::optional<DWORD> exit_code(std::chrono::milliseconds wait) const;
  bool alive() const;

  // What the process wrote so far (with Options::capture).
  std::string out();
  std::string err();
  // Waits at most `bound` until `holds(output so far)` is true; the test's predicate runs
  // with the output locked. Whether it held.
  bool wait_for_out(const std::function<bool(const std::string&)>& holds,
                    std::chrono::milliseconds bound);
  // Waits until both streams are closed (the process and any child that inherited them ended).
  void finish_output();

 private:
  void read(HANDLE pipe, std::string& into);

  host::win32::UniqueHandle process_;
  DWORD id_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_;
  std::string err_;
  std::vector<std::thread> readers_;
};

}  // namespace zk::test
