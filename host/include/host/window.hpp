#pragma once
// Windows of the application, described by a WindowSpec and driven through Window handles.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/url.hpp"
#include "host/backend.hpp"

namespace zk::host {

class App;

// Decides one navigation of a window's top-level document: true lets it go on. The initiator
// says whether the engine saw the user start it.
using NavigationHandler = std::function<bool(const url::Url&, Initiator)>;

struct Size {
  double width = 0;
  double height = 0;
};

struct WindowSpec {
  std::string label;
  url::Url page;  // loaded as a remote page
  std::string title;
  Size inner_size{800, 600};           // logical pixels
  std::optional<Size> min_inner_size;  // logical pixels
  // Scripts run at the start of every top-level document, after the host's own scripts and
  // the services' scripts, in this order.
  std::vector<std::string> page_start_scripts;
  NavigationHandler on_navigation;
};

// A window of the application. Operations may be called from any thread: off the event
// loop's thread they are queued to the loop, in call order, and report success. A closed
// window keeps its label; its operations do nothing (on the loop's thread they report an
// error).
class Window {
 public:
  Window(App& app, std::string label, std::unique_ptr<WindowImpl> impl);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  Result<void> navigate(const url::Url& target);
  Result<void> show();
  Result<void> unminimize();
  Result<void> set_focus();
  Result<void> toggle_maximize();
  Result<void> toggle_devtools();
  // Runs a script in the window's top-level document.
  Result<void> run_script(std::string source);

  // Facts for the built-in window commands: the loop's thread only; nothing once the window
  // is closed.
  std::optional<WindowState> state() const;
  std::vector<MonitorInfo> monitors() const;
  std::optional<MonitorInfo> current_monitor() const;
  std::optional<MonitorInfo> primary_monitor() const;
  std::optional<PixelPoint> cursor_position() const;

 private:
  friend class App;
  // Drops the backend window (the loop's thread only): the window was closed.
  void detach();
  Result<void> on_loop(std::function<Result<void>(WindowImpl&)> op);
  App& app_;
  std::string label_;
  std::unique_ptr<WindowImpl> impl_;
};

// Fluent description of a window, as the setup step uses it.
class WindowBuilder {
 public:
  WindowBuilder(App& app, std::string label, url::Url page);
  WindowBuilder& title(std::string text);
  WindowBuilder& inner_size(double width, double height);
  WindowBuilder& min_inner_size(double width, double height);
  WindowBuilder& page_start_script(std::string script);
  WindowBuilder& on_navigation(NavigationHandler handler);
  // Creates the window and its page; an error when either cannot be made.
  Result<std::shared_ptr<Window>> build();

 private:
  App& app_;
  WindowSpec spec_;
};

}  // namespace zk::host
