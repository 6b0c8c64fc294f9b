/*
 * Passes window commands to the implementation on the event loop's thread and collects the
 * settings for new windows. Each command wraps its call in a callable for on_loop, which runs it
 * at once on that thread and queues it from elsewhere. State queries skip on_loop and read impl_
 * directly on the calling thread. The builder fills one spec step by step, and build() hands it to
 * the app.
 */
#include "host/window.hpp"

#include "host/app.hpp"
#include "host/backend.hpp"

namespace zk::host {

Window::Window(App& app, std::string label, std::unique_ptr<WindowImpl> impl)
    : app_(app), label_(std::move(label)), impl_(std::move(impl)) {}

Window::~Window() = default;

// Holders may keep the Window after this: commands then fail or are dropped, and queries answer
// empty.
void Window::detach() { impl_.reset(); }

Result<void> Window::on_loop(std::function<Result<void>(WindowImpl&)> op) {
  if (app_.on_loop_thread()) {
    if (!impl_) return fail("the window is closed");
    return op(*impl_);
  }
  // Off the loop's thread the operation is queued; its outcome is not waited for. The
  // window is looked up again by label, since it may be gone when the task runs.
  app_.run_on_loop([&app = app_, label = label_, op = std::move(op)] {
    // Whichever window bears the label by then receives the operation; a detached one drops it,
    // and a failure is reported to nobody.
    if (auto w = app.window(label); w && w->impl_) (void)op(*w->impl_);
  });
  // Success here only means queued.
  return {};
}

Result<void> Window::navigate(const url::Url& target) {
  return on_loop([href = target.href()](WindowImpl& w) { return w.navigate(href); });
}
Result<void> Window::show() {
  return on_loop([](WindowImpl& w) { return w.show(); });
}
Result<void> Window::unminimize() {
  return on_loop([](WindowImpl& w) { return w.unminimize(); });
}
Result<void> Window::set_focus() {
  return on_loop([](WindowImpl& w) { return w.set_focus(); });
}
Result<void> Window::toggle_maximize() {
  return on_loop([](WindowImpl& w) { return w.toggle_maximize(); });
}
Result<void> Window::toggle_devtools() {
  return on_loop([](WindowImpl& w) { return w.toggle_devtools(); });
}
Result<void> Window::run_script(std::string source) {
  // The task owns the text, since it may run after this call has returned. The explicit return
  // type lets the empty braces become a Result.
  return on_loop([source = std::move(source)](WindowImpl& w) -> Result<void> {
    w.run_script(source);
    return {};
  });
}

std::optional<WindowState> Window::state() const { return impl_ ? impl_->state() : std::nullopt; }
std::vector<MonitorInfo> Window::monitors() const {
  return impl_ ? impl_->monitors() : std::vector<MonitorInfo>{};
}
std::optional<MonitorInfo> Window::current_monitor() const {
  return impl_ ? impl_->current_monitor() : std::nullopt;
}
std::optional<MonitorInfo> Window::primary_monitor() const {
  return impl_ ? impl_->primary_monitor() : std::nullopt;
}
std::optional<PixelPoint> Window::cursor_position() const {
  return impl_ ? impl_->cursor_position() : std::nullopt;
}

WindowBuilder::WindowBuilder(App& app, std::string label, url::Url page) : app_(app) {
  spec_.label = std::move(label);
  spec_.page = std::move(page);
}
WindowBuilder& WindowBuilder::title(std::string text) {
  spec_.title = std::move(text);
  return *this;
}
WindowBuilder& WindowBuilder::inner_size(double width, double height) {
  spec_.inner_size = {width, height};
  return *this;
}
WindowBuilder& WindowBuilder::min_inner_size(double width, double height) {
  spec_.min_inner_size = Size{width, height};
  return *this;
}
WindowBuilder& WindowBuilder::page_start_script(std::string script) {
  // Repeated calls add scripts in call order, where the other setters overwrite.
  spec_.page_start_scripts.push_back(std::move(script));
  return *this;
}
WindowBuilder& WindowBuilder::on_navigation(NavigationHandler handler) {
  spec_.on_navigation = std::move(handler);
  return *this;
}
Result<std::shared_ptr<Window>> WindowBuilder::build() {
  // The spec is moved out, so a builder serves for one window.
  return app_.create_window(std::move(spec_));
}

}  // namespace zk::host
