#pragma once
// What a platform backend provides to the portable host: the event loop and, in a module
// loaded only by a process that goes on to open windows, the windows and web views.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace zk::config {
struct RgbaImage;
}

namespace zk::host {

struct WindowSpec;

class EventLoop {
 public:
  virtual ~EventLoop() = default;
  // Queues a task to the loop's thread; tasks run one at a time in the order queued.
  virtual void post(std::function<void()> task) = 0;
  virtual bool on_loop_thread() const = 0;
  // Runs the loop on the calling thread; `on_ready` runs once, first. Returns the exit code.
  virtual int run(std::function<void()> on_ready) = 0;
  virtual void quit(int code) = 0;
};

// Defined by the platform backend.
Result<std::unique_ptr<EventLoop>> make_event_loop();

// A window and its page, owned by the portable Window. Main thread only.
class WindowImpl {
 public:
  virtual ~WindowImpl() = default;
  virtual Result<void> navigate(const std::string& url) = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> set_focus() = 0;
  // Read-only facts for the built-in window and webview commands; each returns JSON null
  // when the fact is not known ("title", "inner_size", "outer_size", "inner_position",
  // "outer_position", "scale_factor", "is_minimized", "is_maximized", "is_focused",
  // "is_visible", "is_fullscreen", "is_resizable", "is_decorated", "theme", "url", ...).
  virtual std::string query(const std::string& fact) const = 0;  // JSON text
  virtual Result<void> toggle_maximize() = 0;
  virtual Result<void> toggle_devtools() = 0;
  // Runs a script in the page's top-level document (replies and events to page listeners).
  virtual void run_script(const std::string& source) = 0;
};

// A request that reached the page command bridge, as the engine delivered it.
struct BridgeRequest {
  std::string method;                          // "POST", "OPTIONS", ...; "MESSAGE" for messages
  std::string path;                            // request path (URL-encoded command)
  std::map<std::string, std::string> headers;  // lower-case names
  std::vector<std::uint8_t> body;
  std::string origin;        // the caller's origin as the engine reports it, never page text
  std::string window_label;  // the window whose page sent the request
};

struct BridgeResponse {
  int status = 200;
  std::map<std::string, std::string> headers;
  std::string content_type;
  std::vector<std::uint8_t> body;
};

struct LocalResponse {
  std::string content_type;
  std::vector<std::uint8_t> body;
  std::map<std::string, std::string> headers;  // further response headers
};

// What the GUI backend calls on the host. All calls arrive on the loop's thread.
class GuiHost {
 public:
  virtual ~GuiHost() = default;
  virtual std::optional<LocalResponse> serve_local(const std::string& path) = 0;
  // Calls `respond` at most once; not at all for a dropped call.
  virtual void bridge(BridgeRequest request, std::function<void(BridgeResponse)> respond) = 0;
  // A new top-level document was committed in the window, with this URL. Returns a script
  // to run in it (it hands the document its token); empty for none.
  virtual std::string document_started(const std::string& window_label, const std::string& url) = 0;
  virtual bool allow_navigation(const std::string& window_label, const std::string& url) = 0;
  virtual void window_closed(const std::string& window_label) = 0;
};

struct GuiOptions {
  std::string app_identifier;
  std::string data_dir;  // the web engine's profile folder (created when missing)
  std::string cache_dir;
  const config::RgbaImage* default_icon = nullptr;
  std::string local_scheme;                 // scheme of the application's own local origin
  std::string bridge_scheme;                // scheme of the command bridge
  std::string message_channel;              // name of the bridge's script message channel
  std::optional<std::string> trusted_host;  // development variants only
  std::optional<std::string> trusted_pem;
  bool developer_tools = false;  // development variants only: the web inspector
  // Shows a file in the file manager (a finished download's "Show in folder").
  std::function<void(const std::string& path)> reveal_file;
};

class GuiBackend {
 public:
  virtual ~GuiBackend() = default;
  virtual Result<void> init(GuiHost& host, const GuiOptions& options) = 0;
  // Creates the window and its page; `scripts` are the page-start scripts in order.
  virtual std::string engine_version() const = 0;
  virtual Result<std::unique_ptr<WindowImpl>> create_window(
      const WindowSpec& spec, const std::vector<std::string>& scripts) = 0;
};

// Defined by the platform backend; on Linux it loads the GTK/WebKit module.
Result<std::unique_ptr<GuiBackend>> load_gui_backend();

}  // namespace zk::host
