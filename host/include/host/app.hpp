#pragma once
// The application object and its builder.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/build_context.hpp"
#include "host/backend.hpp"
#include "host/bridge_intake.hpp"
#include "host/document_registry.hpp"
#include "host/event_bus.hpp"
#include "host/platform.hpp"
#include "host/resources.hpp"
#include "host/service.hpp"
#include "host/state_store.hpp"
#include "host/window.hpp"
#include "host/window_registry.hpp"

namespace zk::host {

using SetupStep = std::function<Result<void>(App&)>;
// Learns of each step of every window's top-level loads; on the loop's thread.
using LoadWatcher =
    std::function<void(std::string_view window_label, LoadStep step, std::string_view url)>;
// Learns of the arguments (program path first) of each later launch that handed over to this
// instance; on the loop's thread.
using LaunchWatcher = std::function<void(std::span<const std::string> args)>;

// The platform an application runs on: the platform's own unless replaced, in whole or in
// part. Its GUI backend is loaded once the registered services have started, so a later
// launch never loads it.
struct Backends {
  Platform platform = native_platform();
  // How long the host waits for the backend to finish creating a window.
  std::chrono::milliseconds window_creation_limit = std::chrono::seconds(30);
};
// True when `url_text` begins with the scheme "http" or "https" as a URL parser reads it
// (whether or not the rest parses).
bool starts_with_web_scheme(std::string_view url_text);

class App final : public GuiHost {
 public:
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App() override;

  const config::BuildContext& context() const { return *context_; }
  const std::string& invoke_key() const { return invoke_key_; }
  // The process's command-line arguments, the program path first.
  const std::vector<std::string>& args() const { return args_; }
  StateStore& state() { return state_; }
  EventBus& events() { return events_; }
  ResourceTable& resources() { return resources_; }
  // The web engine's name and version, for the application-information commands.
  std::string engine_version() const;
  // A well-known per-user folder by name ("Home", "AppData", "AppLocalData", "AppCache",
  // "AppConfig", "Temp", ...), the application's own ones named after its identifier.
  Result<std::string> known_directory(const std::string& name) const;
  // What the platform provides (host/platform.hpp).
  const Platform& platform() const { return platform_; }

  // The window with this label, or null. The handle may be kept and used on any thread: it
  // never dangles, and once the window is closed its operations do nothing.
  std::shared_ptr<Window> window(std::string_view label);
  // A registered service by type or by name, or nullptr.
  template <class S>
  S* service() {
    for (auto& s : services_) {
      if (auto* typed = dynamic_cast<S*>(s.get())) return typed;
    }
    return nullptr;
  }
  Service* service(std::string_view name);

  // Queues a task to the event loop (runs at once when called on the loop's thread).
  void run_on_loop(std::function<void()> task);
  bool on_loop_thread() const;

  // Runs the services' exit steps and ends the process with `code`. Used by a launch that
  // handed over to the running instance, before any window exists.
  [[noreturn]] void exit_before_loop(int code);

  // The windows' top-level documents and their pages' listeners.
  DocumentRegistry& documents() { return documents_; }
  const DocumentRegistry& documents() const { return documents_; }

  // Adds a watcher of the windows' top-level loads (started, committed, failed). Native code
  // only: no page can reach it. Loop thread only.
  void watch_loads(LoadWatcher watcher);
  // Adds a watcher of the later launches handed over to this instance, told after the
  // second-launch handler ran. Native code only.
  void watch_launches(LaunchWatcher watcher);
  // A later launch handed over these arguments: every launch watcher learns of them.
  void launch_handed_over(std::span<const std::string> args);

  // Creates a window and waits, running the loop, until the backend has finished it (used by
  // WindowBuilder). Loop thread only.
  Result<std::shared_ptr<Window>> create_window(WindowSpec spec);

  // Runs the setup step and the event loop until it ends, then the services' exit steps.
  // Returns the loop's exit code.
  int run();

  // GuiHost
  std::optional<LocalResponse> serve_local(const std::string& path) override;
  void bridge_call(EngineCall call, EngineReply reply) override;
  std::string document_started(const std::string& window_label, const std::string& url) override;
  bool allow_navigation(const std::string& window_label, const std::string& url,
                        Initiator initiator) override;
  void load_step(const std::string& window_label, LoadStep step, const std::string& url) override;
  bool new_window_requested(const std::string& window_label, const std::string& url,
                            Initiator initiator) override;
  bool page_process_failed(const std::string& window_label) override;
  void window_closed(const std::string& window_label) override;

  // A call that has been read: `respond` runs at most once, not at all for a dropped call.
  void bridge(BridgeRequest request, std::function<void(BridgeResponse)> respond);

 private:
  friend class AppBuilder;
  App() = default;
  Result<void> build(std::vector<std::unique_ptr<Service>> services, Backends& backends);
  void run_exit_steps();
  void start_bridge();
  PageStartScripts page_start_scripts(const WindowSpec& spec) const;

  std::unique_ptr<config::BuildContext> context_;
  Platform platform_;
  std::string invoke_key_;
  std::vector<std::string> args_;
  StateStore state_;
  EventBus events_;
  ResourceTable resources_;
  std::unique_ptr<EventLoop> loop_;
  std::unique_ptr<GuiBackend> gui_;
  std::vector<std::unique_ptr<Service>> builtins_;
  std::vector<std::unique_ptr<Service>> services_;
  WindowRegistry windows_;
  DocumentRegistry documents_{events_};
  std::unique_ptr<BridgeIntake> intake_;
  std::vector<LoadWatcher> load_watchers_;      // loop thread only
  std::vector<LaunchWatcher> launch_watchers_;  // added while the services start
  // When each window's page process last failed and was reloaded (loop thread only).
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> process_failures_;
  SetupStep setup_;
  std::chrono::milliseconds window_creation_limit_{};
  bool exited_ = false;
};

class AppBuilder {
 public:
  // Creates the builder with the host's defaults, among them the per-process invoke key.
  static Result<AppBuilder> create(std::vector<std::string> args);
  AppBuilder& add_service(std::unique_ptr<Service> service);
  AppBuilder& on_setup(SetupStep step);
  AppBuilder& backends(Backends backends);
  // Builds the application object without running it.
  Result<std::unique_ptr<App>> build(config::BuildContext context) &&;
  // Builds the application object and runs the event loop. Returns only with an error that
  // arose while the application object was built; otherwise the process ends from the loop.
  Result<void> run(config::BuildContext context) &&;

 private:
  AppBuilder() = default;
  std::string invoke_key_;
  std::vector<std::string> args_;
  std::vector<std::unique_ptr<Service>> services_;
  SetupStep setup_;
  Backends backends_;
};

}  // namespace zk::host
