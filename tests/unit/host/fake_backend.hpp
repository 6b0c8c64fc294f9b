#pragma once
// An in-memory backend for the host core: a loop that runs queued tasks on the test's thread,
// and windows that record what the host asked of them.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/backend.hpp"
#include "host/window.hpp"

namespace zk::host::testing {

class FakeLoop final : public EventLoop {
 public:
  void post(std::function<void()> task) override;
  bool on_loop_thread() const override { return std::this_thread::get_id() == owner_; }
  // Runs tasks until quit; a loop left with nothing to do for `idle_limit` fails the test
  // and returns -1 instead of hanging.
  int run(std::function<void()> on_ready) override;
  void quit(int code) override;
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) override;

  // Runs the tasks queued so far (and those they queue), on the calling thread.
  void run_pending();
  // Waits until at least `count` tasks are queued; false after `limit`.
  bool wait_for_queued(std::size_t count, std::chrono::milliseconds limit);
  std::vector<int> quits() const;

  std::chrono::milliseconds idle_limit{5000};

 private:
  std::optional<std::function<void()>> next(std::chrono::steady_clock::time_point until);
  std::thread::id owner_ = std::this_thread::get_id();
  mutable std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::function<void()>> tasks_;
  std::vector<int> quits_;
  bool quit_requested_ = false;
};

// What happened to one window, kept after the window is gone.
struct WindowLog {
  std::string label;
  std::string page;
  std::vector<std::string> scripts;  // page-start scripts, in the order handed over
  std::vector<std::string> calls;    // "navigate <url>", "show", "run_script <source>", ...
  bool destroyed = false;
  // What the window reports; nothing means closed.
  std::optional<WindowState> state = WindowState{};
  std::vector<MonitorInfo> monitors;
  std::optional<std::size_t> current_monitor;  // index into monitors
  std::optional<PixelPoint> cursor;
};

class FakeWindow final : public WindowImpl {
 public:
  explicit FakeWindow(std::shared_ptr<WindowLog> log) : log_(std::move(log)) {}
  ~FakeWindow() override { log_->destroyed = true; }
  Result<void> navigate(const std::string& url) override { return record("navigate " + url); }
  Result<void> show() override { return record("show"); }
  Result<void> unminimize() override { return record("unminimize"); }
  Result<void> set_focus() override { return record("set_focus"); }
  Result<void> toggle_maximize() override { return record("toggle_maximize"); }
  Result<void> toggle_devtools() override { return record("toggle_devtools"); }
  std::optional<WindowState> state() const override { return log_->state; }
  std::optional<MonitorInfo> current_monitor() const override;
  std::optional<MonitorInfo> primary_monitor() const override;
  std::vector<MonitorInfo> monitors() const override { return log_->monitors; }
  std::optional<PixelPoint> cursor_position() const override { return log_->cursor; }
  void run_script(const std::string& source) override { (void)record("run_script " + source); }

 private:
  Result<void> record(std::string call) {
    log_->calls.push_back(std::move(call));
    return {};
  }
  std::shared_ptr<WindowLog> log_;
};

class FakeGui final : public GuiBackend {
 public:
  enum class Completion { kAtOnce, kFromLoop, kNever, kFailure };

  explicit FakeGui(FakeLoop& loop) : loop_(loop) {}
  Result<void> init(GuiHost& host, const GuiOptions& options) override;
  std::string engine_version() const override { return "FakeEngine 1.0"; }
  void create_window(const WindowSpec& spec, PageStartScripts scripts, WindowCreated done) override;

  // The log of the window created with this label, the latest first; nullptr when none.
  std::shared_ptr<WindowLog> log(const std::string& label) const;
  // Finishes the creations that were held back (Completion::kNever) now.
  void complete_held();

  GuiHost* host = nullptr;
  GuiOptions options;
  Completion completion = Completion::kAtOnce;
  std::vector<std::shared_ptr<WindowLog>> created;
  // Run on the loop just before and just after a window completes from the loop.
  std::function<void()> before_completion;
  std::function<void()> after_completion;

 private:
  FakeLoop& loop_;
  std::vector<std::pair<std::shared_ptr<WindowLog>, WindowCreated>> held_;
};

}  // namespace zk::host::testing
