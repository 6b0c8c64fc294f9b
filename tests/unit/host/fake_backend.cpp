/*
 * Runs the host core's work in memory. Posted tasks queue up under one mutex and run on the thread
 * that calls a run method, always after leaving the queue and with the mutex free, so a task may
 * itself post or quit. Each window writes what it is asked to do into a log shared with the test.
 * The log is stored before creation completes, so it can be found even when the window is held
 * back or refused.
 */
#include "fake_backend.hpp"

#include <gtest/gtest.h>

namespace zk::host::testing {

void FakeLoop::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // Both next() and wait_for_queued() wait on this condition for different things, so waking a
  // single waiter could wake the wrong one.
  queued_.notify_all();
}

// The queue is checked before the clock, so a task already waiting is returned even when the
// deadline has passed.
std::optional<std::function<void()>> FakeLoop::next(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mutex_);
  if (!queued_.wait_until(lock, until, [this] { return !tasks_.empty(); })) return std::nullopt;
  auto task = std::move(tasks_.front());
  tasks_.pop_front();
  return task;
}

// The ready callback goes behind tasks posted earlier. Quit is looked at between tasks, so
// whatever is still queued then stays there for a later run.
int FakeLoop::run(std::function<void()> on_ready) {
  post(std::move(on_ready));
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      // Clearing the flag lets the loop run again. If one task quits with 1 and then 2, the last
      // code, 2, is returned.
      if (quit_requested_) {
        quit_requested_ = false;
        return quits_.back();
      }
    }
    auto task = next(std::chrono::steady_clock::now() + idle_limit);
    if (!task) {
      ADD_FAILURE() << "the loop had nothing to run for " << idle_limit.count()
                    << " ms and was never asked to quit";
      return -1;
    }
    (*task)();
  }
}

void FakeLoop::quit(int code) {
  std::lock_guard lock(mutex_);
  quits_.push_back(code);
  quit_requested_ = true;
}

// A condition that already holds runs no task. The deadline is set once, so waits share the limit
// instead of each getting a new one.
bool FakeLoop::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    auto task = next(until);
    if (!task) return false;
    (*task)();
  }
  return true;
}

// A deadline of now makes next() return at once when the queue is empty.
void FakeLoop::run_pending() {
  while (auto task = next(std::chrono::steady_clock::now())) (*task)();
}

// Tasks are counted but not run or removed.
bool FakeLoop::wait_for_queued(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return queued_.wait_for(lock, limit, [&] { return tasks_.size() >= count; });
}

std::vector<int> FakeLoop::quits() const {
  std::lock_guard lock(mutex_);
  return quits_;
}

// An index beyond the monitor list throws from at().
std::optional<MonitorInfo> FakeWindow::current_monitor() const {
  if (!log_->current_monitor) return std::nullopt;
  return log_->monitors.at(*log_->current_monitor);
}

std::optional<MonitorInfo> FakeWindow::primary_monitor() const {
  if (log_->monitors.empty()) return std::nullopt;
  return log_->monitors.front();
}

Result<void> FakeGui::init(GuiHost& h, const GuiOptions& o) {
  host = &h;
  options = o;
  return {};
}

void FakeGui::create_window(const WindowSpec& spec, PageStartScripts scripts, WindowCreated done) {
  auto log = std::make_shared<WindowLog>();
  log->label = spec.label;
  log->page = spec.page.href();
  log->scripts = std::move(scripts.sources);
  log->state->title = spec.title;
  created.push_back(log);
  switch (completion) {
    case Completion::kAtOnce:
      done(std::make_unique<FakeWindow>(log));
      return;
    case Completion::kFromLoop:
      loop_.post([this, log, done = std::move(done)] {
        if (before_completion) before_completion();
        done(std::make_unique<FakeWindow>(log));
        if (after_completion) after_completion();
      });
      return;
    case Completion::kNever:
      held_.emplace_back(log, std::move(done));
      return;
    case Completion::kFailure:
      done(fail("the engine refused the window"));
      return;
  }
}

std::shared_ptr<WindowLog> FakeGui::log(const std::string& label) const {
  for (auto it = created.rbegin(); it != created.rend(); ++it) {
    if ((*it)->label == label) return *it;
  }
  return nullptr;
}

void FakeGui::complete_held() {
  // The list is moved out first, so a callback that creates another held window adds to a fresh
  // list, not the one being walked.
  auto held = std::move(held_);
  for (auto& [log, done] : held) done(std::make_unique<FakeWindow>(log));
}

}  // namespace zk::host::testing
