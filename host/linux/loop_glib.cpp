// The event loop on Linux: GLib's default main context, which GTK also runs on.
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

#include "glib_owner.hpp"
#include "host/backend.hpp"

namespace zk::host {

namespace {

class GlibLoop final : public EventLoop {
 public:
  GlibLoop()
      : loop_(glib::MainLoop::adopt(g_main_loop_new(nullptr, FALSE))),
        owner_(std::this_thread::get_id()) {
    g_main_context_acquire(g_main_context_default());
  }

  void post(std::function<void()> task) override {
    // Idle sources of equal priority run in the order they were added.
    auto* boxed = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  bool on_loop_thread() const override { return std::this_thread::get_id() == owner_; }

  int run(std::function<void()> on_ready) override {
    post(std::move(on_ready));
    g_main_loop_run(loop_.get());
    return code_.load();
  }

  void quit(int code) override {
    code_.store(code);
    g_main_loop_quit(loop_.get());
  }

  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) override {
    bool timed_out = false;
    const guint timer = g_timeout_add(
        static_cast<guint>(std::clamp<std::int64_t>(limit.count(), 0, G_MAXUINT)),
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &timed_out);
    while (!done() && !timed_out) g_main_context_iteration(nullptr, TRUE);
    if (!timed_out) g_source_remove(timer);
    return done();
  }

 private:
  glib::MainLoop loop_;
  std::thread::id owner_;
  std::atomic<int> code_{0};
};

}  // namespace

Result<std::unique_ptr<EventLoop>> make_event_loop() {
  return std::unique_ptr<EventLoop>(std::make_unique<GlibLoop>());
}

}  // namespace zk::host
