/*
 * Starts a Windows process and gathers what it writes. With capture on, the constructor makes one
 * pipe per stream and gives each read end to its own thread, which appends to a string guarded by
 * mutex_ and signals changed_; out(), err() and wait_for_out() look at those strings under the
 * same lock. A thread ends when its pipe has no writer left, so the destructor first ends a child
 * that still runs and then joins the threads.
 */
#include "child_process_win32.hpp"

namespace zk::test {

std::wstring quoted_command_line(const std::wstring& exe, const std::vector<std::wstring>& args) {
  std::wstring command = host::win32::quote_argument(exe);
  for (const auto& arg : args) command += L" " + host::win32::quote_argument(arg);
  return command;
}

ChildProcess::ChildProcess(const std::wstring& exe, std::wstring command_line,
                           const Options& options) {
  // TRUE makes both ends of a pipe inheritable; the read ends lose the flag again below, so the
  // child inherits the write ends without them.
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  if (options.capture) {
    ::CreatePipe(&out_read, &out_write, &inherit, 0);
    ::CreatePipe(&err_read, &err_write, &inherit, 0);
    ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  const bool redirect = options.capture || options.out || options.err;
  if (redirect) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = options.capture ? out_write : options.out;
    startup.hStdError = options.capture ? err_write : options.err;
  }
  PROCESS_INFORMATION info{};
  const BOOL created = ::CreateProcessW(
      exe.c_str(), command_line.data(), nullptr, nullptr, redirect ? TRUE : FALSE, 0, nullptr,
      options.cwd.empty() ? nullptr : options.cwd.c_str(), &startup, &info);
  if (created) {
    process_.reset(info.hProcess);
    ::CloseHandle(info.hThread);
    id_ = info.dwProcessId;
  }
  // This process must drop its own write ends: while one stays open, ReadFile does not report the
  // end of the pipe and finish_output() blocks. After a failed start these were the last writers,
  // so both readers end at once.
  if (options.capture) {
    ::CloseHandle(out_write);
    ::CloseHandle(err_write);
    readers_.emplace_back([this, out_read] { read(out_read, out_); });
    readers_.emplace_back([this, err_read] { read(err_read, err_); });
  }
}

ChildProcess::~ChildProcess() {
  if (process_ && !exit_code(std::chrono::milliseconds(0))) {
    ::TerminateProcess(process_.get(), 99);
    ::WaitForSingleObject(process_.get(), 10000);
  }
  finish_output();
}

std::optional<DWORD> ChildProcess::exit_code(std::chrono::milliseconds wait) const {
  if (!process_ ||
      ::WaitForSingleObject(process_.get(), static_cast<DWORD>(wait.count())) != WAIT_OBJECT_0)
    return std::nullopt;
  DWORD code = 0;
  ::GetExitCodeProcess(process_.get(), &code);
  return code;
}

bool ChildProcess::alive() const {
  return process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

std::string ChildProcess::out() {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string ChildProcess::err() {
  std::lock_guard lock(mutex_);
  return err_;
}

bool ChildProcess::wait_for_out(const std::function<bool(const std::string&)>& holds,
                                std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [&] { return holds(out_); });
}

void ChildProcess::finish_output() {
  for (auto& reader : readers_) reader.join();
  readers_.clear();
}

void ChildProcess::read(HANDLE pipe, std::string& into) {
  char buffer[4096];
  DWORD n = 0;
  // The blocking read runs without the lock, so out() and wait_for_out() stay usable while the
  // child is silent.
  while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    std::lock_guard lock(mutex_);
    into.append(buffer, n);
    changed_.notify_all();
  }
  ::CloseHandle(pipe);
}

}  // namespace zk::test
