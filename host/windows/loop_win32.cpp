// The event loop on Windows: the thread's message loop. Tasks from any thread are queued and
// a message to a message-only window of the loop's thread runs them there, in order.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "host/native_parts.hpp"
#include "win32.hpp"

namespace zk::host {

namespace {

constexpr wchar_t kClassName[] = L"ZelkoraEventLoop";
constexpr UINT kRunTasks = WM_APP + 1;

class Win32Loop final : public EventLoop {
 public:
  Win32Loop() : owner_(std::this_thread::get_id()) {}

  Result<void> create() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &Win32Loop::window_procedure;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = kClassName;
    // A second loop in one process finds the class registered already.
    if (!::RegisterClassExW(&window_class) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return fail("registering the event loop's window class: " +
                  win32::error_text(::GetLastError()));
    }
    window_.reset(::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr));
    if (!window_) {
      return fail("creating the event loop's window: " + win32::error_text(::GetLastError()));
    }
    ::SetWindowLongPtrW(window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return {};
  }

  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    // One message per task; a message that cannot be posted (full queue) leaves its task to
    // the next message, since each message runs every task queued by then.
    ::PostMessageW(window_.get(), kRunTasks, 0, 0);
  }

  bool on_loop_thread() const override { return std::this_thread::get_id() == owner_; }

  int run(std::function<void()> on_ready) override {
    post(std::move(on_ready));
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    return code_.load();
  }

  void quit(int code) override {
    code_.store(code);
    // WM_QUIT belongs to the loop's thread's queue.
    if (on_loop_thread()) {
      ::PostQuitMessage(code);
    } else {
      post([code] { ::PostQuitMessage(code); });
    }
  }

  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) override {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      // Wait for the next message or the deadline, then handle what has arrived.
      const auto wait = static_cast<DWORD>(std::clamp<std::int64_t>(left.count(), 0, 0x7fffffff));
      if (::MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE) ==
          WAIT_TIMEOUT) {
        continue;
      }
      MSG message;
      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
          // Leave the quit for the outer loop.
          ::PostQuitMessage(static_cast<int>(message.wParam));
          return done();
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
    }
    return done();
  }

 private:
  void run_tasks() {
    std::deque<std::function<void()>> ready;
    {
      std::lock_guard lock(mutex_);
      ready.swap(tasks_);
    }
    for (auto& task : ready) task();
  }

  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == kRunTasks) {
      if (auto* loop = reinterpret_cast<Win32Loop*>(::GetWindowLongPtrW(window, GWLP_USERDATA))) {
        loop->run_tasks();
      }
      return 0;
    }
    return ::DefWindowProcW(window, message, w, l);
  }

  std::thread::id owner_;
  win32::UniqueWindow window_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::atomic<int> code_{0};
};

}  // namespace

Result<std::unique_ptr<EventLoop>> native::make_event_loop() {
  auto loop = std::make_unique<Win32Loop>();
  if (auto created = loop->create(); !created) return std::unexpected(created.error());
  return std::unique_ptr<EventLoop>(std::move(loop));
}

}  // namespace zk::host
