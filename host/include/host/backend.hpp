#pragma once
// The event loop and window seams of a platform backend (host/platform.hpp holds the whole
// record a platform provides): the event loop and, in a module loaded only by a process that
// goes on to open windows, the windows and web views.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "update/settings.hpp"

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
  // Runs queued tasks and the platform's events on the loop's thread until `done()` holds or
  // `limit` has passed; true when `done()` holds. Lets the host wait for a backend's
  // completion (a window being created) without blocking the loop. Loop thread only.
  virtual bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) = 0;
};

// Physical pixels.
struct PixelSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};
struct PixelPoint {
  int x = 0;
  int y = 0;
  friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};
struct PixelRect {
  PixelPoint position;
  PixelSize size;
  // Whether the point lies inside; the right and bottom edges are outside.
  bool contains(double x, double y) const {
    const double left = position.x;
    const double top = position.y;
    return x >= left && x < left + size.width && y >= top && y < top + size.height;
  }
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

struct MonitorInfo {
  std::optional<std::string> name;  // the model, when the system knows it
  PixelRect bounds;
  PixelRect work_area;  // the bounds less panels and docks
  double scale_factor = 1;
  friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;
};

enum class Theme { kLight, kDark };

// What a window looks like at the moment it is asked. Sizes and positions in physical pixels.
struct WindowState {
  std::string title;
  double scale_factor = 1;
  PixelSize inner_size;  // the page's area
  PixelSize outer_size;
  PixelPoint inner_position;
  PixelPoint outer_position;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool focused = false;
  bool visible = false;
  bool resizable = true;
  bool decorated = true;
  Theme theme = Theme::kLight;
};

// A window and its page, owned by the portable Window. Main thread only.
class WindowImpl {
 public:
  virtual ~WindowImpl() = default;
  virtual Result<void> navigate(const std::string& url) = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> toggle_maximize() = 0;
  virtual Result<void> toggle_devtools() = 0;
  // Read-only facts for the built-in window and webview commands; nothing once the window
  // is closed.
  virtual std::optional<WindowState> state() const = 0;
  virtual std::optional<MonitorInfo> current_monitor() const = 0;
  virtual std::optional<MonitorInfo> primary_monitor() const = 0;
  virtual std::vector<MonitorInfo> monitors() const = 0;
  virtual std::optional<PixelPoint> cursor_position() const = 0;
  // Runs a script in the page's top-level document (replies and events to page listeners).
  virtual void run_script(const std::string& source) = 0;
};

// The largest call a page may send on either transport, body or message. No command takes
// more; a larger one is refused before the rest of it is read.
inline constexpr std::size_t kMaxBridgeCallBytes = std::size_t{4} << 20;

// A request that reached the page command bridge, as the engine delivered it.
struct BridgeRequest {
  std::string method;                          // "POST", "OPTIONS", ...; "MESSAGE" for messages
  std::string path;                            // request path (URL-encoded command)
  std::map<std::string, std::string> headers;  // lower-case names
  std::vector<std::uint8_t> body;
  // The body was longer than kMaxBridgeCallBytes: only its start was read, if anything.
  bool body_over_limit = false;
  std::string origin;        // the caller's origin as the engine reports it, never page text
  std::string window_label;  // the window whose page sent the request

  // Adds the next piece of the body as the engine reads it; false once the body is over the
  // limit, when the reader stops (nothing more is kept).
  bool append_body(const std::uint8_t* data, std::size_t size) {
    if (body_over_limit || size > kMaxBridgeCallBytes - body.size()) {
      body_over_limit = true;
      body.clear();
      return false;
    }
    body.insert(body.end(), data, data + size);
    return true;
  }
};

struct BridgeResponse {
  int status = 200;
  std::map<std::string, std::string> headers;
  std::string content_type;
  std::vector<std::uint8_t> body;
};

// The two ways a page's call reaches the shell: a request to the bridge's scheme, or a
// message on the bridge's script message channel.
enum class BridgeTransport { kRequest, kMessage };

// Reads the next piece of a call's body into `buffer`: the count read, 0 at its end or on an
// error.
using BodyReader = std::function<std::size_t(std::uint8_t* buffer, std::size_t size)>;

// A bridge call as the engine hands it over. The host reads it (read_engine_call in
// bridge_intake.hpp): names, origin and the bounded body are its business, not the backend's.
struct EngineCall {
  BridgeTransport transport = BridgeTransport::kRequest;
  std::string method;  // requests: as the engine gives it
  std::string path;    // requests: the URL's path (URL-encoded command)
  std::vector<std::pair<std::string, std::string>> headers;  // requests: names as given
  std::string sender;        // messages: the engine's record of the sending document's URL
  std::string window_label;  // the window whose page sent the call
  // A length the body has at least, where the engine tells it before anything is read (a
  // message's length in UTF-16 units: never more than its length in UTF-8). A call known to
  // be over the limit is refused without a byte of it read.
  std::optional<std::size_t> length_at_least;
  BodyReader read;  // empty: no body
};

// A reader over text made only when the body is read (a message's text, converted only when
// the call is within the limit).
inline BodyReader read_text(std::function<std::string()> make) {
  struct Text {
    std::function<std::string()> make;
    std::string text;
    std::size_t at = 0;
  };
  auto state = std::make_shared<Text>(Text{std::move(make), {}, 0});
  return [state](std::uint8_t* buffer, std::size_t size) -> std::size_t {
    if (state->make) {
      state->text = std::exchange(state->make, nullptr)();
    }
    const std::size_t n = std::min(size, state->text.size() - state->at);
    std::copy_n(state->text.begin() + static_cast<std::ptrdiff_t>(state->at), n, buffer);
    state->at += n;
    return n;
  };
}

// How the engine answers a call. The host runs `answer` at most once; when it lets go of a
// call it never answered (a dropped call), it runs `abandon` instead, if set, so that nothing
// stays pending in the engine.
struct EngineReply {
  std::function<void(BridgeResponse)> answer;
  std::function<void()> abandon;
};

struct LocalResponse {
  std::string content_type;
  std::vector<std::uint8_t> body;
  std::map<std::string, std::string> headers;  // further response headers
};

// Who started a navigation, as far as the engine can tell: a click or key of the user, or
// anything else (a script, a redirect, a timer).
enum class Initiator { kPage, kUser };

// A step of a window's top-level load, as the engine reports it.
enum class LoadStep {
  kStarted,    // the request of a load (or of a redirect hop) to this URL goes out now
  kCommitted,  // a new document arrived (reported through GuiHost::document_started)
  kFailed,     // the load ended without a document: refused, cancelled or a network error
};

// What the GUI backend calls on the host. All calls arrive on the loop's thread.
class GuiHost {
 public:
  virtual ~GuiHost() = default;
  virtual std::optional<LocalResponse> serve_local(const std::string& path) = 0;
  // A call on the page command bridge, on either transport.
  virtual void bridge_call(EngineCall call, EngineReply reply) = 0;
  // A new top-level document was committed in the window, with this URL. Returns a script
  // to run in it (it hands the document its token); empty for none.
  virtual std::string document_started(const std::string& window_label, const std::string& url) = 0;
  // Decides a top-level navigation of the window's page (and opens what goes to the browser).
  virtual bool allow_navigation(const std::string& window_label, const std::string& url,
                                Initiator initiator) = 0;
  // A top-level load of the window started or failed (`url` as the engine names it). Commits
  // are reported by document_started only.
  virtual void load_step(const std::string& window_label, LoadStep step,
                         const std::string& url) = 0;
  // A page of the window asked for a new window (window.open, a link with a target), which
  // this shell never opens. True: load `url` in this window instead; false: drop the request
  // (it was refused, or the host opened it elsewhere).
  virtual bool new_window_requested(const std::string& window_label, const std::string& url,
                                    Initiator initiator) = 0;
  // The process of the window's page ended or stopped answering. True: reload the page;
  // false: the page failed again too soon after the last reload, so the backend leaves it
  // stopped and shows the user why.
  virtual bool page_process_failed(const std::string& window_label) = 0;
  virtual void window_closed(const std::string& window_label) = 0;
};

// The update check (update/README.md); absent when the configuration names no manifest.
using UpdateCheckOptions = update::Settings;

struct GuiOptions {
  std::string app_identifier;
  std::string data_dir;  // the web engine's profile folder (created when missing)
  std::string cache_dir;
  const config::RgbaImage* default_icon = nullptr;
  std::string local_scheme;                 // scheme of the application's own local origin
  std::string local_host;                   // host of the application's own local origin
  std::string bridge_scheme;                // scheme of the command bridge
  std::string message_channel;              // name of the bridge's script message channel
  std::optional<std::string> trusted_host;  // development variants only
  std::optional<std::string> trusted_pem;
  bool developer_tools = false;  // development variants only: the web inspector
  // How long a top-level load may go without a document before it is given up as failed.
  std::chrono::milliseconds load_limit = std::chrono::seconds(30);
  // Shows a file in the file manager (a finished download's "Show in folder").
  std::function<void(const std::string& path)> reveal_file;
  std::optional<UpdateCheckOptions> updates;
};

// Scripts run at the start of a window's documents, in order, before any script of the page.
//
// Frame contract: each script runs in the window's top-level document only, never in a
// frame. The first one holds the invoke key; a frame of another origin must never see it.
// A backend whose engine injects scripts into every frame keeps them out of frames itself.
struct PageStartScripts {
  std::vector<std::string> sources;
};

// The outcome of a window's creation: the finished window and its page, or why not.
using WindowCreated = std::function<void(Result<std::unique_ptr<WindowImpl>>)>;

class GuiBackend {
 public:
  virtual ~GuiBackend() = default;
  virtual Result<void> init(GuiHost& host, const GuiOptions& options) = 0;
  virtual std::string engine_version() const = 0;
  // Starts creating the window and its page and loading `spec.page`. `done` runs exactly
  // once, on the loop's thread: before this returns when the engine creates views at once,
  // or later from the loop when the engine completes asynchronously. A window handed to
  // `done` reports its closing through GuiHost::window_closed; one destroyed by its owner
  // reports nothing.
  virtual void create_window(const WindowSpec& spec, PageStartScripts scripts,
                             WindowCreated done) = 0;
};

}  // namespace zk::host
