// The event loop on Linux: GLib's default main context, which GTK also runs on. GLib is
// taken up at the loop's first use (glib_calls.hpp): a later launch creates the loop, hands
// over and exits without ever using it.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "glib_calls.hpp"
#include "glib_owner.hpp"
#include "host/native_parts.hpp"

namespace zk::host {

namespace {

class GlibLoop final : public EventLoop {
 public:
  GlibLoop() : owner_(std::this_thread::get_id()) {}

  ~GlibLoop() override {
    if (loop_ != nullptr) glib_calls::get().main_loop_unref(loop_);
  }

  void post(std::function<void()> task) override {
    // Idle sources of equal priority run in the order they were added.
    auto boxed = std::make_unique<std::function<void()>>(std::move(task));
    glib().idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed.release(), &glib::delete_data<std::function<void()>>);
  }

  bool on_loop_thread() const override { return std::this_thread::get_id() == owner_; }

  int run(std::function<void()> on_ready) override {
    post(std::move(on_ready));
    glib().main_loop_run(loop());
    return code_.load();
  }

  void quit(int code) override {
    code_.store(code);
    glib().main_loop_quit(loop());
  }

  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) override {
    const auto& g = glib();
    bool timed_out = false;
    const guint timer = g.timeout_add(
        static_cast<guint>(std::clamp<std::int64_t>(limit.count(), 0, G_MAXUINT)),
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &timed_out);
    while (!done() && !timed_out) g.main_context_iteration(nullptr, TRUE);
    if (!timed_out) g.source_remove(timer);
    return done();
  }

 private:
  // GLib, and on the loop's own thread the default context made this thread's for good, as
  // the first thing the loop does there.
  const glib_calls::Calls& glib() {
    const auto& g = glib_calls::get();
    if (on_loop_thread()) {
      std::call_once(acquired_, [&] { g.main_context_acquire(g.main_context_default()); });
    }
    return g;
  }

  GMainLoop* loop() {
    std::call_once(created_, [this] { loop_ = glib().main_loop_new(nullptr, FALSE); });
    return loop_;
  }

  std::thread::id owner_;
  std::once_flag acquired_;
  std::once_flag created_;
  GMainLoop* loop_ = nullptr;
  std::atomic<int> code_{0};
};

}  // namespace

Result<std::unique_ptr<EventLoop>> native::make_event_loop() {
  return std::unique_ptr<EventLoop>(std::make_unique<GlibLoop>());
}

}  // namespace zk::host
