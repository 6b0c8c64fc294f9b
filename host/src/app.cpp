#include "host/app.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/random.hpp"
#include "builtin_services.hpp"
#include "host/page_scripts.hpp"

namespace zk::host {

namespace {

// Replaces every occurrence of `name` in `text` with `value`.
void replace_all(std::string& text, std::string_view name, std::string_view value) {
  for (std::size_t at = text.find(name); at != std::string::npos;
       at = text.find(name, at + value.size())) {
    text.replace(at, name.size(), value);
  }
}

}  // namespace

bool starts_with_web_scheme(std::string_view url_text) {
  // As the URL parser reads it: leading C0 controls and spaces, tabs and newlines anywhere
  // are not part of the URL; the scheme is ASCII case-insensitive.
  std::string scheme;
  for (char c : url_text) {
    if (scheme.empty() && static_cast<unsigned char>(c) <= 0x20) continue;
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == ':') return scheme == "http" || scheme == "https";
    if (scheme.size() == 5) return false;
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return false;
}

// ---- AppBuilder -------------------------------------------------------------------------

Result<AppBuilder> AppBuilder::create(std::vector<std::string> args) {
  AppBuilder builder;
  auto key = new_invoke_key();
  if (!key) return std::unexpected(key.error());
  builder.invoke_key_ = std::move(*key);
  builder.args_ = std::move(args);
  return builder;
}

AppBuilder& AppBuilder::add_service(std::unique_ptr<Service> service) {
  services_.push_back(std::move(service));
  return *this;
}

AppBuilder& AppBuilder::on_setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

AppBuilder& AppBuilder::backends(Backends backends) {
  backends_ = std::move(backends);
  return *this;
}

Result<std::unique_ptr<App>> AppBuilder::build(config::BuildContext context) && {
  std::unique_ptr<App> app(new App());
  app->context_ = std::make_unique<config::BuildContext>(std::move(context));
  app->invoke_key_ = std::move(invoke_key_);
  app->args_ = std::move(args_);
  app->setup_ = std::move(setup_);
  if (auto built = app->build(std::move(services_), backends_); !built) {
    return std::unexpected(built.error());
  }
  return app;
}

Result<void> AppBuilder::run(config::BuildContext context) && {
  auto app = std::move(*this).build(std::move(context));
  if (!app) return std::unexpected(app.error());
  int code = (*app)->run();
  std::fflush(nullptr);
  // The application object lives until the process ends. The web engine's helper processes
  // end with us; tearing the toolkit down is not needed.
  std::_Exit(code);
}

// ---- App ----------------------------------------------------------------------------------

App::~App() = default;

Result<void> App::build(std::vector<std::unique_ptr<Service>> services, Backends& backends) {
  const auto& config = context_->config;
  platform_ = std::move(backends.platform);
  // 1. A private web-engine runtime folder, when one is configured.
  if (config.webview_runtime_folder) {
    if (auto set = platform_.use_private_engine_runtime(config.webview_runtime_folder->string());
        !set) {
      return set;
    }
  }
  // 2. The event loop on this thread.
  window_creation_limit_ = backends.window_creation_limit;
  auto loop = platform_.event_loop();
  if (!loop) return std::unexpected(loop.error());
  loop_ = std::move(*loop);
  // 3. The host's built-in services and the page command bridge.
  builtins_ = make_builtin_services();
  start_bridge();
  // 4. The registered services, in registration order, each with its section. A later
  // launch ends inside the single-instance service's start.
  services_ = std::move(services);
  for (auto& service : services_) {
    const nlohmann::json* section = config.service_section(service->name());
    if (auto started = service->start(*this, section); !started) {
      return fail(std::string(service->name()) + ": " + started.error().message);
    }
  }
  // Only a process that goes on to open windows loads the GUI backend.
  auto gui = platform_.gui();
  if (!gui) return std::unexpected(gui.error());
  gui_ = std::move(*gui);
  GuiOptions options;
  options.app_identifier = config.identifier;
  auto dirs = profile_dirs(platform_, config.identifier);
  if (!dirs) return std::unexpected(dirs.error());
  options.data_dir = dirs->data;
  options.cache_dir = dirs->cache;
  options.default_icon = context_->default_window_icon ? &*context_->default_window_icon : nullptr;
  options.local_scheme = platform_.origin.local_scheme;
  options.local_host = platform_.origin.local_host;
  options.bridge_scheme = platform_.origin.bridge_scheme;
  options.message_channel = platform_.origin.message_channel;
  if (config.development_trust) {
    options.trusted_host = config.development_trust->host;
    options.trusted_pem = config.development_trust->pem;
  }
  options.developer_tools = config.development_developer_tools;
  if (config.development_load_limit_seconds) {
    options.load_limit = std::chrono::milliseconds(
        static_cast<std::int64_t>(*config.development_load_limit_seconds * 1000));
  }
  options.reveal_file = [show_items = platform_.show_items](const std::string& path) {
    show_items({{std::filesystem::path(path).parent_path().string(), {path}}}, {});
  };
  if (config.update_manifest_url) {
    options.updates = UpdateCheckOptions{*config.update_manifest_url,
                                         config.update_public_keys,
                                         config.update_channel,
                                         config.update_check_hours,
                                         config.identifier,
                                         config.version.value_or(""),
                                         config.development_update_check_seconds};
  }
  return gui_->init(*this, options);
}

int App::run() {
  int code = loop_->run([this] {
    // The configuration declares no windows; the setup step creates them.
    if (setup_) {
      if (auto done = setup_(*this); !done) {
        std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                     done.error().message.c_str());
        std::fflush(stderr);
        std::_Exit(1);
      }
    }
    for (auto& service : services_) service->on_ready(*this);
  });
  run_exit_steps();
  return code;
}

void App::run_exit_steps() {
  if (exited_) return;
  exited_ = true;
  for (auto& service : services_) service->on_exit(*this);
}

void App::exit_before_loop(int code) {
  run_exit_steps();
  std::fflush(nullptr);
  std::_Exit(code);
}

std::shared_ptr<Window> App::window(std::string_view label) { return windows_.find(label); }

Service* App::service(std::string_view name) {
  for (auto& s : services_) {
    if (s->name() == name) return s.get();
  }
  for (auto& s : builtins_) {
    if (s->name() == name) return s.get();
  }
  return nullptr;
}

void App::run_on_loop(std::function<void()> task) {
  if (loop_->on_loop_thread()) {
    task();
  } else {
    loop_->post(std::move(task));
  }
}

std::string App::engine_version() const { return gui_ ? gui_->engine_version() : std::string(); }

Result<std::string> App::known_directory(const std::string& name) const {
  return host::known_directory(platform_, name, context_->config.identifier);
}

bool App::on_loop_thread() const { return loop_ && loop_->on_loop_thread(); }

PageStartScripts App::page_start_scripts(const WindowSpec& spec) const {
  // The host's own (bridge with the invoke key and the labels), then the services' scripts
  // in registration order, then the window's own.
  PageStartScripts scripts;
  std::string bridge(scripts::bridge_js);
  replace_all(bridge, "__ZK_INVOKE_KEY__", nlohmann::json(invoke_key_).dump());
  replace_all(bridge, "__ZK_WINDOW_LABEL__", nlohmann::json(spec.label).dump());
  replace_all(bridge, "__ZK_WEBVIEW_LABEL__", nlohmann::json(spec.label).dump());
  replace_all(bridge, "__ZK_BRIDGE_URL__", nlohmann::json(platform_.origin.bridge_url).dump());
  replace_all(bridge, "__ZK_MESSAGE_CHANNEL__",
              nlohmann::json(platform_.origin.message_channel).dump());
  scripts.sources.push_back(std::move(bridge));
  for (auto& service : services_) {
    for (auto& s : service->page_scripts(*this)) scripts.sources.push_back(std::move(s));
  }
  for (auto& s : spec.page_start_scripts) scripts.sources.push_back(s);
  return scripts;
}

Result<std::shared_ptr<Window>> App::create_window(WindowSpec spec) {
  if (!on_loop_thread()) return fail("windows are created on the event loop's thread");
  const std::string label = spec.label;
  if (!windows_.reserve(label, spec.on_navigation)) {
    return fail("a window labelled \"" + label + "\" already exists");
  }
  // The backend may finish later, from the loop; the loop runs until it has. A window that
  // arrives after the host stopped waiting is dropped (and so closed) on arrival.
  struct Creation {
    std::optional<Result<std::unique_ptr<WindowImpl>>> outcome;
    bool abandoned = false;
  };
  auto creation = std::make_shared<Creation>();
  gui_->create_window(spec, page_start_scripts(spec),
                      [creation](Result<std::unique_ptr<WindowImpl>> outcome) {
                        if (!creation->abandoned && !creation->outcome) {
                          creation->outcome = std::move(outcome);
                        }
                      });
  const bool finished =
      creation->outcome || loop_->run_until([&creation] { return creation->outcome.has_value(); },
                                            window_creation_limit_);
  const bool closed_meanwhile = windows_.end_creation(label);
  if (!finished) {
    creation->abandoned = true;
    return fail("the window \"" + label + "\" was not created within " +
                std::to_string(window_creation_limit_.count()) + " ms");
  }
  auto impl = std::move(*creation->outcome);
  if (!impl) return std::unexpected(impl.error());
  // Closed by the user between the backend's hand-over and now: the window is gone already,
  // and holding it would leave the loop waiting for a close that has happened.
  if (closed_meanwhile) return fail("the window \"" + label + "\" was closed while it opened");
  return windows_.hold(std::make_shared<Window>(*this, spec.label, std::move(*impl)),
                       std::move(spec.on_navigation));
}

std::optional<LocalResponse> App::serve_local(const std::string& path) {
  auto found = context_->assets.resolve_request_path(path);
  if (!found) return std::nullopt;
  LocalResponse response{found->content_type, std::move(found->bytes), {}};
  // A configured content-security policy holds for every page of the local origin.
  if (const auto& csp = context_->config.csp) response.headers["Content-Security-Policy"] = *csp;
  return response;
}

bool App::allow_navigation(const std::string& window_label, const std::string& url_text,
                           Initiator initiator) {
  // A page of a window the host does not know (closed, or dropped on a late arrival) goes
  // nowhere.
  auto handler = windows_.navigation_handler(window_label);
  if (!handler) return false;
  // A window without a navigation handler lets its pages go anywhere.
  if (!*handler) return true;
  auto parsed = url::parse(url_text);
  // A web URL that the URL Standard rejects cannot be decided: it is cancelled. Other URLs
  // that it rejects are left to the engine, as the handler lets every other scheme through.
  if (!parsed) return !starts_with_web_scheme(url_text);
  return (*handler)(*parsed, initiator);
}

void App::watch_loads(LoadWatcher watcher) { load_watchers_.push_back(std::move(watcher)); }

void App::watch_launches(LaunchWatcher watcher) { launch_watchers_.push_back(std::move(watcher)); }

void App::launch_handed_over(std::span<const std::string> args) {
  for (const auto& watcher : launch_watchers_) watcher(args);
}

void App::load_step(const std::string& window_label, LoadStep step, const std::string& url) {
  if (load_watchers_.empty()) return;
  // Watchers learn of the step from the loop, once the engine's report has returned: one that
  // starts a load never does so inside the engine's report of another.
  loop_->post([this, window_label, step, url] {
    // A watcher may add another; that one learns only of later steps.
    const auto watchers = load_watchers_;
    for (const auto& watcher : watchers) watcher(window_label, step, url);
  });
}

bool App::new_window_requested(const std::string& window_label, const std::string& url,
                               Initiator initiator) {
  // Only web pages, and only as navigations of this window: a new-window request of any
  // frame must never run a javascript: URL in, or blank, the top-level document.
  return starts_with_web_scheme(url) && allow_navigation(window_label, url, initiator);
}

bool App::page_process_failed(const std::string& window_label) {
  // Reloading a page that fails again at once could only repeat the failure without end.
  constexpr auto kRepeatedFailure = std::chrono::minutes(1);
  const auto now = std::chrono::steady_clock::now();
  auto [last, first] = process_failures_.try_emplace(window_label, now);
  if (first) return true;
  const bool repeated = now - last->second < kRepeatedFailure;
  last->second = now;
  return !repeated;
}

void App::window_closed(const std::string& window_label) {
  process_failures_.erase(window_label);
  // A window the host does not hold (one dropped on a late arrival) changes nothing.
  auto [closed, none_left] = windows_.remove(window_label);
  documents_.forget(window_label);
  // Its backend window goes now, on this thread, whoever still holds a handle to it.
  if (closed) closed->detach();
  // The last window closed ends the event loop with 0.
  if (closed && none_left) loop_->quit(0);
}

}  // namespace zk::host
