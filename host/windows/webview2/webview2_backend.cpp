#include "webview2_backend.hpp"

#include <windows.h>

#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/url.hpp"
#include "certificate_errors.hpp"
#include "com_object.hpp"
#include "engine_options.hpp"
#include "engine_runtime.hpp"
#include "foreground_win32.hpp"
#include "host/backend.hpp"
#include "host/window.hpp"
#include "memory_target.hpp"
#include "missing_runtime.hpp"
#include "network_watch.hpp"
#include "page_notices_win32.hpp"
#include "page_zoom.hpp"
#include "permissions.hpp"
#include "update/checker.hpp"
#include "update_notice.hpp"
#include "updates_win32.hpp"
#include "web_requests.hpp"
#include "win32.hpp"
#include "window_frame.hpp"
#include "window_state_win32.hpp"

namespace zk::host::webview2 {

namespace {

using win32::ComPtr;

class Gui;

// A window and its web view. The engine's handlers reach it through `alive_`, which goes
// with the window: a handler that outlives it finds nothing.
class WebViewWindow final : public WindowImpl {
 public:
  WebViewWindow(Gui& gui, std::string label)
      : gui_(gui), label_(std::move(label)), alive_(std::make_shared<WebViewWindow*>(this)) {}
  ~WebViewWindow() override;

  Result<void> create_frame(const WindowSpec& spec, HICON icon);
  // Sets the web view up once its controller exists; `ready` runs when the page-start
  // scripts are in place and the first page is on its way.
  void attach(ComPtr<abi::Controller> controller, PageStartScripts scripts, std::string page,
              std::function<void(Result<void>)> ready);

  Result<void> navigate(const std::string& url) override;
  Result<void> show() override {
    if (!hwnd_) return fail("the window is closed");
    ::ShowWindow(hwnd_.get(), SW_SHOW);
    return {};
  }
  Result<void> unminimize() override {
    if (!hwnd_) return fail("the window is closed");
    if (::IsIconic(hwnd_.get())) ::ShowWindow(hwnd_.get(), SW_RESTORE);
    return {};
  }
  Result<void> set_focus() override {
    if (!hwnd_) return fail("the window is closed");
    win32::bring_forward(hwnd_.get());
    if (controller_) controller_->MoveFocus(abi::MoveFocusReason::kProgrammatic);
    return {};
  }
  Result<void> toggle_maximize() override {
    if (!hwnd_) return fail("the window is closed");
    ::ShowWindow(hwnd_.get(), ::IsZoomed(hwnd_.get()) ? SW_RESTORE : SW_MAXIMIZE);
    return {};
  }
  Result<void> toggle_devtools() override {
    if (!view_) return fail("the window is closed");
    view_->OpenDevToolsWindow();
    return {};
  }
  std::optional<WindowState> state() const override {
    if (!hwnd_) return std::nullopt;
    return window_state(hwnd_.get());
  }
  std::optional<MonitorInfo> current_monitor() const override {
    if (!hwnd_) return std::nullopt;
    return monitor_info(::MonitorFromWindow(hwnd_.get(), MONITOR_DEFAULTTONEAREST));
  }
  std::optional<MonitorInfo> primary_monitor() const override {
    if (!hwnd_) return std::nullopt;
    return monitor_info(::MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY));
  }
  std::vector<MonitorInfo> monitors() const override {
    if (!hwnd_) return {};
    return all_monitors();
  }
  std::optional<PixelPoint> cursor_position() const override {
    if (!hwnd_) return std::nullopt;
    POINT p{};
    if (!::GetCursorPos(&p)) return std::nullopt;
    return PixelPoint{p.x, p.y};
  }
  void run_script(const std::string& source) override;

  HWND hwnd() const { return hwnd_.get(); }
  bool closed_early() const { return closed_early_; }
  // Shows, above the page, that `version` is ready to install.
  void show_update_notice(const std::string& version) {
    if (!hwnd_) return;
    update_notice_.show(hwnd_.get(), version);
    fit_view();
  }
  void hide_update_notice() {
    if (!update_notice_.shown()) return;
    update_notice_.hide();
    fit_view();
  }
  // From now on the host holds the window and hears of its closing.
  void handed_over() { handed_over_ = true; }

 private:
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM w, LPARAM l);
  LRESULT on_message(UINT message, WPARAM w, LPARAM l);
  void on_destroyed();
  void fit_view();

  // A handler of interface `I` that calls `body(window, args...)` while the window exists.
  template <class I, class F>
  ComPtr<I> handler(F body) {
    return make_handler<I>([alive = std::weak_ptr<WebViewWindow*>(alive_),
                            body = std::move(body)](auto... args) -> HRESULT {
      auto window = alive.lock();
      if (!window) return S_OK;
      return body(**window, args...);
    });
  }
  // Adds a handler of event interface `I` to the web view through `add`; it calls `on`.
  template <class I, class Add, class Args>
  HRESULT listen(Add abi::WebViewTable::*add, void (WebViewWindow::*on)(Args*)) {
    abi::EventToken token{};
    auto h = handler<I>([on](WebViewWindow& w, abi::WebView*, Args* args) -> HRESULT {
      (w.*on)(args);
      return S_OK;
    });
    return (view_->table->*add)(view_.get(), h.get(), &token);
  }
  void add_scripts(std::shared_ptr<std::vector<std::string>> scripts, std::size_t next,
                   std::string page, std::function<void(Result<void>)> ready);

  void on_navigation_starting(abi::NavigationStartingArgs* args);
  void on_content_loading(abi::ContentLoadingArgs* args);
  void on_navigation_completed(abi::NavigationCompletedArgs* args);
  void on_new_window(abi::NewWindowRequestedArgs* args);
  void on_resource_requested(abi::WebResourceRequestedArgs* args);
  void on_message_received(abi::WebMessageReceivedArgs* args);
  void on_process_failed(abi::ProcessFailedArgs* args);
  void on_permission_requested(abi::PermissionRequestedArgs* args);
  void serve_bridge(ComPtr<abi::WebResourceRequestedArgs> args, abi::WebResourceRequest* request,
                    std::string path);

  Gui& gui_;
  std::string label_;
  std::shared_ptr<WebViewWindow*> alive_;
  win32::UniqueWindow hwnd_;  // released when the system destroyed the window first
  ComPtr<abi::Controller> controller_;
  ComPtr<abi::WebView> view_;
  std::optional<KeptWindowState> kept_;  // its place, kept in the profile
  double min_width_ = 0;                 // logical pixels
  double min_height_ = 0;
  bool handed_over_ = false;
  bool destroying_ = false;    // the owner destroys the window: nothing to report
  bool closed_early_ = false;  // closed by the user before it was handed over
  MemoryTarget memory_target_;
  std::optional<WindowNotices> notices_;  // our pages for failed loads and a stopped page
  NetworkWatch network_;                  // tells the notices when the network changes
  UpdateNotice update_notice_;
};

class Gui final : public GuiBackend {
 public:
  Result<void> init(GuiHost& host, const GuiOptions& options) override;
  std::string engine_version() const override {
    if (version_.empty()) return {};
    return "WebView2 " + version_;
  }
  void create_window(const WindowSpec& spec, PageStartScripts scripts, WindowCreated done) override;

  GuiHost& host() { return *host_; }
  const GuiOptions& options() const { return options_; }
  abi::Environment* environment() const { return environment_.get(); }
  // A window's frame was made or destroyed. The environment goes with the last window, so
  // that nothing of the engine's is held once no window needs it.
  void window_made(WebViewWindow* window) { windows_.push_back(window); }
  void window_gone(WebViewWindow* window) {
    std::erase(windows_, window);
    if (!windows_.empty()) return;
    // The last window went: the shell is quitting. An update that is ready is installed now,
    // without starting the new version the user did not ask for.
    if (ready_update_) {
      if (auto started = start_update_installer(*ready_update_, false); !started) {
        std::fprintf(stderr, "update: %s\n", started.error().message.c_str());
      }
      ready_update_.reset();
    }
    if (!waiting_for_environment_.empty()) return;
    environment_.reset();
    environment_started_ = false;
  }
  // Once a window's page is under way: the update check runs in the background and never
  // holds the window back.
  void start_update_check();
  // A button of the update notice was pressed.
  void update_chosen(UpdateNotice::Choice choice);

 private:
  Result<void> create_profile_folder() const;
  // Creates the engine's environment once; `then` runs when it exists or cannot be made.
  void with_environment(std::function<void(Result<void>)> then);

  GuiHost* host_ = nullptr;
  GuiOptions options_;
  HICON icon_ = nullptr;
  std::optional<EngineRuntime> runtime_;
  ComPtr<abi::Environment> environment_;
  std::vector<std::function<void(Result<void>)>> waiting_for_environment_;
  bool environment_started_ = false;
  std::vector<WebViewWindow*> windows_;  // with a frame, oldest first
  std::string version_;
  std::unique_ptr<update::Checker> updates_;
  std::optional<std::filesystem::path> ready_update_;  // the verified installer, until used
};

// ---- Gui --------------------------------------------------------------------------------

Result<void> Gui::init(GuiHost& host, const GuiOptions& options) {
  host_ = &host;
  options_ = options;
  // The engine's objects live in this thread's single-threaded apartment.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com) && com != RPC_E_CHANGED_MODE) {
    return fail("initialising COM: " + win32::hresult_text(com));
  }
  if (options_.default_icon) icon_ = make_icon(*options_.default_icon);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = ::DefWindowProcW;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.hIcon = icon_;
  window_class.hIconSm = icon_;
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kWindowClass;
  if (!::RegisterClassExW(&window_class) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fail("registering the window class: " + win32::error_text(::GetLastError()));
  }
  return {};
}

Result<void> Gui::create_profile_folder() const {
  auto folder = win32::to_wide(options_.data_dir);
  if (!folder)
    return fail("failed to create the profile folder " + options_.data_dir + ": " +
                folder.error().message);
  const int code = ::SHCreateDirectoryExW(nullptr, folder->c_str(), nullptr);
  const DWORD attributes = ::GetFileAttributesW(folder->c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {};
  }
  const DWORD error = code == ERROR_SUCCESS || code == ERROR_ALREADY_EXISTS
                          ? static_cast<DWORD>(ERROR_DIRECTORY)
                          : static_cast<DWORD>(code);
  return fail("failed to create the profile folder " + options_.data_dir + ": " +
              win32::error_text(error));
}

void Gui::with_environment(std::function<void(Result<void>)> then) {
  if (environment_) {
    then({});
    return;
  }
  waiting_for_environment_.push_back(std::move(then));
  if (environment_started_) return;
  environment_started_ = true;
  auto finish = [this](Result<void> outcome) {
    if (!outcome) environment_started_ = false;  // a later window may try again
    auto waiting = std::move(waiting_for_environment_);
    waiting_for_environment_.clear();
    for (auto& next : waiting) next(outcome);
  };
  auto folder = win32::to_wide(options_.data_dir);
  if (!folder) {
    finish(fail("the profile folder's path is unusable: " + folder.error().message));
    return;
  }
  // The bridge's scheme: secure (pages on https reach it), callable from any origin (the
  // bridge itself decides who may call what), with a host part ("ipc://localhost/...").
  std::vector<CustomScheme> schemes;
  auto bridge = win32::to_wide(options_.bridge_scheme);
  if (bridge) schemes.push_back(CustomScheme{*bridge, true, {L"*"}, true});
  auto options = make_environment_options(std::move(schemes));
  auto completed = make_handler<abi::EnvironmentCompletedHandler>(
      [this, finish](HRESULT result, abi::Environment* environment) -> HRESULT {
        if (FAILED(result) || environment == nullptr) {
          finish(fail("the web engine's environment could not be created: " +
                      win32::hresult_text(FAILED(result) ? result : E_POINTER)));
          return S_OK;
        }
        environment_ = ComPtr<abi::Environment>::ref(environment);
        LPWSTR version = nullptr;
        if (SUCCEEDED(environment->get_BrowserVersionString(&version))) {
          if (auto text = take_text(version); !text.empty()) version_ = text;
        }
        finish({});
        return S_OK;
      });
  IUnknown* options_unknown = nullptr;
  options->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&options_unknown));
  ComPtr<IUnknown> held(options_unknown);
  const HRESULT started = runtime_->create_environment(true, runtime_->type, folder->c_str(),
                                                       options_unknown, completed.get());
  if (FAILED(started)) {
    finish(
        fail("the web engine's environment could not be created: " + win32::hresult_text(started)));
  }
}

void Gui::create_window(const WindowSpec& spec, PageStartScripts scripts, WindowCreated done) {
  if (!runtime_) {
    runtime_ = load_engine_runtime();
    if (!runtime_) {
      show_missing_runtime_dialog();
      done(fail(std::string(kMissingRuntimeError)));
      return;
    }
    version_ = runtime_->version;
  }
  if (auto created = create_profile_folder(); !created) {
    done(std::unexpected(created.error()));
    return;
  }
  auto window = std::make_unique<WebViewWindow>(*this, spec.label);
  if (auto framed = window->create_frame(spec, icon_); !framed) {
    done(std::unexpected(framed.error()));
    return;
  }
  // The window is handed over once its page is under way; until then the creation owns it.
  struct Creation {
    std::unique_ptr<WebViewWindow> window;
    WindowCreated done;
    PageStartScripts scripts;
    std::string page;
    Gui* gui;
    void finish(Result<void> outcome) {
      if (!done) return;
      auto report = std::exchange(done, nullptr);
      if (outcome && window->closed_early()) {
        outcome = fail("the window was closed before its page was ready");
      }
      if (!outcome) {
        report(std::unexpected(outcome.error()));
        return;
      }
      window->handed_over();
      report(std::unique_ptr<WindowImpl>(std::move(window)));
      gui->start_update_check();
    }
  };
  auto creation = std::make_shared<Creation>(
      Creation{std::move(window), std::move(done), std::move(scripts), spec.page.href(), this});
  with_environment([this, creation](Result<void> ready) {
    if (!ready) {
      creation->finish(ready);
      return;
    }
    auto controller_done = make_handler<abi::ControllerCompletedHandler>(
        [creation](HRESULT result, abi::Controller* controller) -> HRESULT {
          if (FAILED(result) || controller == nullptr) {
            creation->finish(fail("the web view could not be created: " +
                                  win32::hresult_text(FAILED(result) ? result : E_POINTER)));
            return S_OK;
          }
          creation->window->attach(ComPtr<abi::Controller>::ref(controller),
                                   std::move(creation->scripts), creation->page,
                                   [creation](Result<void> outcome) { creation->finish(outcome); });
          return S_OK;
        });
    const HRESULT started =
        environment_->CreateCoreWebView2Controller(creation->window->hwnd(), controller_done.get());
    if (FAILED(started)) {
      creation->finish(fail("the web view could not be created: " + win32::hresult_text(started)));
    }
  });
}

void Gui::start_update_check() {
  if (updates_ || !options_.updates) return;
  auto transport = make_winhttp_transport(options_.updates->version, options_.trusted_host,
                                          options_.trusted_pem);
  if (!transport) {
    std::fprintf(stderr, "update check: %s\n", transport.error().message.c_str());
    options_.updates.reset();
    return;
  }
  auto checker = update::Checker::create(
      *options_.updates,
      update::Placement::in_profile(update::kWindowsInstaller, ".exe", options_.data_dir,
                                    options_.cache_dir),
      std::move(*transport),
      [this](const std::string& version, const std::filesystem::path& installer) {
        ready_update_ = installer;
        for (WebViewWindow* window : windows_) {
          if (!window->hwnd()) continue;
          window->show_update_notice(version);
          break;
        }
      });
  if (!checker) {
    std::fprintf(stderr, "update check: %s\n", checker.error().message.c_str());
    options_.updates.reset();
    return;
  }
  updates_ = std::move(*checker);
  updates_->start();
}

void Gui::update_chosen(UpdateNotice::Choice choice) {
  if (choice == UpdateNotice::Choice::kRestart && ready_update_) {
    auto started = start_update_installer(*ready_update_, true);
    if (started) {
      // The installer waits for this shell to end, installs and starts the new version.
      ready_update_.reset();
      for (WebViewWindow* window : windows_) {
        if (window->hwnd()) ::PostMessageW(window->hwnd(), WM_CLOSE, 0, 0);
      }
      return;
    }
    std::fprintf(stderr, "update: %s\n", started.error().message.c_str());
  }
  for (WebViewWindow* window : windows_) window->hide_update_notice();
}

// ---- WebViewWindow ----------------------------------------------------------------------

WebViewWindow::~WebViewWindow() {
  alive_.reset();
  if (hwnd_) {
    destroying_ = true;
    hwnd_.reset();
  }
}

Result<void> WebViewWindow::create_frame(const WindowSpec& spec, HICON icon) {
  auto title = win32::to_wide(spec.title);
  if (!title) return fail("the window title is unusable: " + title.error().message);
  if (spec.min_inner_size) {
    min_width_ = spec.min_inner_size->width;
    min_height_ = spec.min_inner_size->height;
  }
  hwnd_.reset(::CreateWindowExW(0, kWindowClass, title->c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                ::GetModuleHandleW(nullptr), nullptr));
  if (!hwnd_) return fail("creating the window: " + win32::error_text(::GetLastError()));
  gui_.window_made(this);
  ::SetWindowLongPtrW(hwnd_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ::SetWindowLongPtrW(hwnd_.get(), GWLP_WNDPROC,
                      reinterpret_cast<LONG_PTR>(&WebViewWindow::procedure));
  if (icon) {
    ::SendMessageW(hwnd_.get(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    ::SendMessageW(hwnd_.get(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }
  // Where it was left, where that is sound; the client area in logical pixels, scaled for the
  // monitor the window opens on.
  auto logical = [](double length) { return static_cast<int>(std::lround(length)); };
  kept_.emplace(gui_.options().data_dir + "\\window-state.json", spec.label,
                placement::Size{logical(spec.inner_size.width), logical(spec.inner_size.height)},
                placement::Size{logical(min_width_), logical(min_height_)});
  kept_->open(hwnd_.get());
  ::UpdateWindow(hwnd_.get());
  return {};
}

LRESULT CALLBACK WebViewWindow::procedure(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  auto* window = reinterpret_cast<WebViewWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (window == nullptr) return ::DefWindowProcW(hwnd, message, w, l);
  return window->on_message(message, w, l);
}

LRESULT WebViewWindow::on_message(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_SIZE:
      fit_view();
      memory_target_.window_sized(view_.get(), w);
      if (kept_) kept_->changed(hwnd_.get());
      break;
    case WM_MOVE:
    case WM_MOVING:
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      if (kept_ && message == WM_MOVE) kept_->changed(hwnd_.get());
      break;
    case WM_TIMER:
      if (kept_ && kept_->on_timer(hwnd_.get(), w)) return 0;
      if (notices_ && notices_->on_timer(w)) return 0;
      break;
    case kNetworkChanged:
      if (notices_) notices_->network_changed();
      return 0;
    case WM_CLOSE:
      if (kept_) kept_->closing(hwnd_.get());
      break;
    case WM_COMMAND:
      if (const auto choice = update_notice_.on_command(w, l);
          choice != UpdateNotice::Choice::kNone) {
        gui_.update_chosen(choice);  // may close this window
        return 0;
      }
      break;
    case WM_SETFOCUS:
      if (controller_) {
        controller_->MoveFocus(abi::MoveFocusReason::kProgrammatic);
      }
      break;
    case WM_GETMINMAXINFO:
      if (min_width_ > 0 || min_height_ > 0) {
        const SIZE min =
            outer_size_for_client(hwnd_.get(), min_width_, min_height_, window_dpi(hwnd_.get()));
        auto* limits = reinterpret_cast<MINMAXINFO*>(l);
        limits->ptMinTrackSize = {min.cx, min.cy};
        return 0;
      }
      break;
    case WM_DPICHANGED: {
      // The system's suggestion keeps the client area's logical size on the new monitor.
      const auto* suggested = reinterpret_cast<const RECT*>(l);
      ::SetWindowPos(hwnd_.get(), nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_DESTROY: {
      HWND hwnd = hwnd_.get();
      on_destroyed();  // `this` may be gone now
      return ::DefWindowProcW(hwnd, message, w, l);
    }
    default:
      break;
  }
  return ::DefWindowProcW(hwnd_.get(), message, w, l);
}

void WebViewWindow::fit_view() {
  if (!controller_ || !hwnd_) return;
  RECT client{};
  ::GetClientRect(hwnd_.get(), &client);
  update_notice_.layout(client);
  client.top = std::min(client.bottom, client.top + update_notice_.height());
  controller_->put_Bounds(client);
}

void WebViewWindow::on_destroyed() {
  ::SetWindowLongPtrW(hwnd_.get(), GWLP_USERDATA, 0);
  (void)hwnd_.release();  // the system has destroyed it
  network_.stop();
  if (notices_) notices_->attach(nullptr);
  if (controller_) controller_->Close();
  view_.reset();
  controller_.reset();
  gui_.window_gone(this);
  if (destroying_) return;
  if (!handed_over_) {
    closed_early_ = true;
    return;
  }
  // The host drops the window: `this` is gone after this call.
  gui_.host().window_closed(std::string(label_));
}

void WebViewWindow::attach(ComPtr<abi::Controller> controller, PageStartScripts scripts,
                           std::string page, std::function<void(Result<void>)> ready) {
  if (!hwnd_) {
    controller->Close();
    ready({});  // reported as closed by the creation
    return;
  }
  controller_ = std::move(controller);
  if (FAILED(controller_->get_CoreWebView2(view_.out())) || !view_) {
    ready(fail("the web view could not be created: it has no page"));
    return;
  }
  fit_view();
  controller_->put_IsVisible(TRUE);
  NoticeActions actions;
  actions.navigate = [this](const std::string& url) { (void)navigate(url); };
  actions.stop = [this] {
    if (view_) view_->Stop();
  };
  notices_.emplace(gui_.options().local_scheme + "://" + gui_.options().local_host,
                   gui_.options().load_limit, std::move(actions));
  notices_->attach(hwnd_.get());
  network_.start(hwnd_.get());
  keep_zoom(controller_.get(), gui_.options().data_dir + "\\zoom-level");
  abi::WebView* view = view_.get();
  ComPtr<abi::Settings> settings;
  if (SUCCEEDED(view->get_Settings(settings.out())) && settings) {
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDevToolsEnabled(gui_.options().developer_tools ? TRUE : FALSE);
    // The engine's browser keys are the window's keys (F5 and Ctrl+R reload, Alt+Left and
    // Alt+Right go back and forward, Ctrl+F finds, Ctrl+P prints, Ctrl+plus zooms): left on,
    // said so rather than left to the engine's default.
    ComPtr<abi::Settings3> settings3;
    if (SUCCEEDED(settings->QueryInterface(abi::Settings3::iid,
                                           reinterpret_cast<void**>(settings3.out()))) &&
        settings3) {
      settings3->put_AreBrowserAcceleratorKeysEnabled(TRUE);
    }
  }

  // Every handler and resource filter is in place before the first navigation. Without the
  // navigation handler no navigation would be decided: no window then.
  if (const HRESULT added = listen<abi::NavigationStartingHandler>(
          &abi::WebViewTable::add_NavigationStarting, &WebViewWindow::on_navigation_starting);
      FAILED(added)) {
    ready(fail("the web view refused its navigation handler: " + win32::hresult_text(added)));
    return;
  }
  listen<abi::ContentLoadingHandler>(&abi::WebViewTable::add_ContentLoading,
                                     &WebViewWindow::on_content_loading);
  listen<abi::NavigationCompletedHandler>(&abi::WebViewTable::add_NavigationCompleted,
                                          &WebViewWindow::on_navigation_completed);
  listen<abi::NewWindowRequestedHandler>(&abi::WebViewTable::add_NewWindowRequested,
                                         &WebViewWindow::on_new_window);
  listen<abi::WebMessageReceivedHandler>(&abi::WebViewTable::add_WebMessageReceived,
                                         &WebViewWindow::on_message_received);
  listen<abi::WebResourceRequestedHandler>(&abi::WebViewTable::add_WebResourceRequested,
                                           &WebViewWindow::on_resource_requested);
  listen<abi::ProcessFailedHandler>(&abi::WebViewTable::add_ProcessFailed,
                                    &WebViewWindow::on_process_failed);
  listen<abi::PermissionRequestedHandler>(&abi::WebViewTable::add_PermissionRequested,
                                          &WebViewWindow::on_permission_requested);
  refuse_certificate_errors(
      view, [alive = std::weak_ptr<WebViewWindow*>(alive_)](const std::string& uri) {
        if (auto window = alive.lock(); window && (*window)->notices_) {
          (*window)->notices_->certificate_refused(uri);
        }
      });

  // The bridge's scheme and the local host, for requests of every frame where the engine
  // can say so (frames' requests reach the bridge too, which decides about them), else for
  // the top-level document's.
  const std::string& local_host = gui_.options().local_host;
  // The local hosts on every scheme and port: nothing for them may go to the network, where
  // another program could answer in their name.
  std::vector<std::string> filters = {gui_.options().bridge_scheme + "://*"};
  for (const std::string& host : local_hosts(gui_.options().bridge_scheme, local_host)) {
    filters.push_back("*://" + host + "/*");
    filters.push_back("*://" + host + ":*");
  }
  ComPtr<abi::WebView22> view22;
  view->QueryInterface(abi::WebView22::iid, reinterpret_cast<void**>(view22.out()));
  for (const auto& filter : filters) {
    auto wide = win32::to_wide(filter);
    if (!wide) continue;
    if (view22) {
      view22->AddWebResourceRequestedFilterWithRequestSourceKinds(
          wide->c_str(), abi::ResourceContext::kAll, abi::RequestSourceKinds::kAll);
    } else {
      view->AddWebResourceRequestedFilter(wide->c_str(), abi::ResourceContext::kAll);
    }
  }

  auto sources = std::make_shared<std::vector<std::string>>();
  for (auto& source : scripts.sources) sources->push_back(top_document_only(source));
  add_scripts(std::move(sources), 0, std::move(page), std::move(ready));
}

// One script after the other, each once the engine has taken the one before: their order is
// the order they run in.
void WebViewWindow::add_scripts(std::shared_ptr<std::vector<std::string>> scripts, std::size_t next,
                                std::string page, std::function<void(Result<void>)> ready) {
  if (!view_) {
    ready({});  // closed meanwhile; the creation reports it
    return;
  }
  if (next == scripts->size()) {
    if (auto navigated = navigate(page); !navigated) {
      ready(navigated);
      return;
    }
    ready({});
    return;
  }
  auto source = win32::to_wide((*scripts)[next]);
  if (!source) {
    ready(fail("a page-start script is unusable: " + source.error().message));
    return;
  }
  auto added = handler<abi::AddScriptCompletedHandler>(
      [scripts, next, page, ready](WebViewWindow& w, HRESULT result, LPCWSTR) {
        if (FAILED(result)) {
          ready(fail("the web view refused a page-start script: " + win32::hresult_text(result)));
          return S_OK;
        }
        w.add_scripts(scripts, next + 1, page, ready);
        return S_OK;
      });
  const HRESULT started = view_->AddScriptToExecuteOnDocumentCreated(source->c_str(), added.get());
  if (FAILED(started)) {
    ready(fail("the web view refused a page-start script: " + win32::hresult_text(started)));
  }
}

Result<void> WebViewWindow::navigate(const std::string& url) {
  if (!view_) return fail("the window is closed");
  auto wide = win32::to_wide(url);
  if (!wide) return fail("the address is unusable: " + wide.error().message);
  const HRESULT result = view_->Navigate(wide->c_str());
  if (FAILED(result)) return fail("the page could not be loaded: " + win32::hresult_text(result));
  return {};
}

void WebViewWindow::run_script(const std::string& source) {
  if (!view_) return;
  auto wide = win32::to_wide(source);
  if (!wide) return;
  auto done = make_handler<abi::ExecuteScriptCompletedHandler>(
      [](HRESULT, LPCWSTR) -> HRESULT { return S_OK; });
  view_->ExecuteScript(wide->c_str(), done.get());
}

// Top-level navigations only (frames have events of their own, which the host leaves
// alone), raised again for each redirect, before the request is sent.
void WebViewWindow::on_navigation_starting(abi::NavigationStartingArgs* args) {
  LPWSTR uri = nullptr;
  if (FAILED(args->get_Uri(&uri))) {
    args->put_Cancel(TRUE);
    return;
  }
  const std::string target = take_text(uri);
  UINT64 id = 0;
  if (FAILED(args->get_NavigationId(&id))) id = 0;
  BOOL redirected = FALSE;
  if (FAILED(args->get_IsRedirected(&redirected))) redirected = FALSE;
  // Our own notice is loaded as the window's page, not the host's to decide.
  if (notices_ && notices_->navigation_starting(target, id, redirected != FALSE)) return;
  // The host learns of the load (and of each redirect hop) before it is decided; a refused
  // one ends here.
  gui_.host().load_step(label_, LoadStep::kStarted, target);
  BOOL by_user = FALSE;
  if (FAILED(args->get_IsUserInitiated(&by_user))) by_user = FALSE;
  if (!gui_.host().allow_navigation(label_, target,
                                    by_user ? Initiator::kUser : Initiator::kPage)) {
    args->put_Cancel(TRUE);
    if (notices_) notices_->navigation_refused();
    gui_.host().load_step(label_, LoadStep::kFailed, target);
  }
}

// A new top-level document: it gets its own token for the bridge's messages. The engine's own
// error page is no document of the window's: our notice replaces it once the load has ended.
void WebViewWindow::on_content_loading(abi::ContentLoadingArgs* args) {
  BOOL error_page = FALSE;
  if (FAILED(args->get_IsErrorPage(&error_page))) error_page = FALSE;
  UINT64 id = 0;
  if (FAILED(args->get_NavigationId(&id))) id = 0;
  if (notices_) notices_->content_loading(id, error_page != FALSE);
  if (error_page) return;
  LPWSTR source = nullptr;
  if (!view_ || FAILED(view_->get_Source(&source))) return;
  const std::string url = take_text(source);
  const std::string script = gui_.host().document_started(label_, url);
  if (!script.empty()) run_script(script);
}

// A top-level load ended: one that failed (a network error, a failing server's answer, a
// refused certificate) shows our notice in place of the engine's page.
void WebViewWindow::on_navigation_completed(abi::NavigationCompletedArgs* args) {
  if (!notices_) return;
  BOOL success = FALSE;
  if (FAILED(args->get_IsSuccess(&success))) success = FALSE;
  auto status = abi::WebErrorStatus::kUnknown;
  if (FAILED(args->get_WebErrorStatus(&status))) status = abi::WebErrorStatus::kUnknown;
  UINT64 id = 0;
  if (FAILED(args->get_NavigationId(&id))) return;
  // The answer's status, where the engine tells it.
  int http_status = 0;
  ComPtr<abi::NavigationCompletedArgs2> args2;
  if (SUCCEEDED(args->QueryInterface(abi::NavigationCompletedArgs2::iid,
                                     reinterpret_cast<void**>(args2.out()))) &&
      args2 && FAILED(args2->get_HttpStatusCode(&http_status))) {
    http_status = 0;
  }
  const std::string requested = notices_->requested();
  if (notices_->navigation_completed(id, success != FALSE, status, http_status)) {
    gui_.host().load_step(label_, LoadStep::kFailed, requested);
  }
}

// There is no second window: the host decides whether a frame's request for one becomes a
// navigation of this window.
void WebViewWindow::on_new_window(abi::NewWindowRequestedArgs* args) {
  args->put_Handled(TRUE);
  LPWSTR uri = nullptr;
  if (FAILED(args->get_Uri(&uri))) return;
  const std::string target = take_text(uri);
  BOOL by_user = FALSE;
  if (FAILED(args->get_IsUserInitiated(&by_user))) by_user = FALSE;
  if (gui_.host().new_window_requested(label_, target,
                                       by_user ? Initiator::kUser : Initiator::kPage)) {
    (void)navigate(target);
  }
}

namespace {

// The request's headers, as the engine gives them.
std::vector<std::pair<std::string, std::string>> request_headers(abi::WebResourceRequest* request) {
  std::vector<std::pair<std::string, std::string>> headers;
  ComPtr<abi::HttpRequestHeaders> all;
  if (FAILED(request->get_Headers(all.out())) || !all) return headers;
  ComPtr<abi::HttpHeadersIterator> it;
  if (FAILED(all->GetIterator(it.out())) || !it) return headers;
  BOOL has = FALSE;
  while (SUCCEEDED(it->get_HasCurrentHeader(&has)) && has) {
    LPWSTR name = nullptr;
    LPWSTR value = nullptr;
    if (SUCCEEDED(it->GetCurrentHeader(&name, &value))) {
      headers.emplace_back(take_text(name), take_text(value));
    }
    BOOL more = FALSE;
    if (FAILED(it->MoveNext(&more)) || !more) break;
  }
  return headers;
}

// The engine's response for the host's answer.
ComPtr<abi::WebResourceResponse> make_response(abi::Environment* environment, int status,
                                               const std::string& content_type,
                                               const std::map<std::string, std::string>& headers,
                                               const std::vector<std::uint8_t>& body) {
  ComPtr<abi::WebResourceResponse> response;
  if (environment == nullptr) return response;
  ComPtr<IStream> content(
      ::SHCreateMemStream(body.empty() ? nullptr : body.data(), static_cast<UINT>(body.size())));
  if (!content) return response;
  const std::wstring lines = response_header_lines(content_type, headers);
  environment->CreateWebResourceResponse(content.get(), status, reason_phrase(status),
                                         lines.c_str(), response.out());
  return response;
}

}  // namespace

void WebViewWindow::on_resource_requested(abi::WebResourceRequestedArgs* args) {
  ComPtr<abi::WebResourceRequest> request;
  if (FAILED(args->get_Request(request.out())) || !request) return;
  LPWSTR uri_text = nullptr;
  if (FAILED(request->get_Uri(&uri_text))) return;
  const std::string uri = take_text(uri_text);
  const auto target = request_target(uri, gui_.options().bridge_scheme, gui_.options().local_host);
  if (target == RequestTarget::kNone) return;
  if (target == RequestTarget::kRefused) {
    if (auto refused = make_response(gui_.environment(), 404, "text/plain", {}, {})) {
      args->put_Response(refused.get());
    }
    return;
  }
  auto parsed = url::parse(uri);
  const std::string path = parsed ? std::string(parsed->pathname()) : std::string("/");
  if (target == RequestTarget::kBridge) {
    serve_bridge(ComPtr<abi::WebResourceRequestedArgs>::ref(args), request.get(), path);
    return;
  }
  // The window's own notice, while it is the window's.
  if (auto notice = notices_ ? notices_->page_for(path) : std::nullopt) {
    const std::vector<std::uint8_t> body(notice->begin(), notice->end());
    if (auto response = make_response(
            gui_.environment(), 200, "text/html; charset=utf-8",
            {{"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'"}}, body)) {
      args->put_Response(response.get());
    }
    return;
  }
  auto answer = gui_.host().serve_local(path);
  auto response = answer ? make_response(gui_.environment(), 200, answer->content_type,
                                         answer->headers, answer->body)
                         : make_response(gui_.environment(), 404, "text/plain", {}, {});
  if (response) args->put_Response(response.get());
}

void WebViewWindow::serve_bridge(ComPtr<abi::WebResourceRequestedArgs> args,
                                 abi::WebResourceRequest* request, std::string path) {
  EngineCall call;
  LPWSTR method = nullptr;
  if (SUCCEEDED(request->get_Method(&method))) call.method = take_text(method);
  call.path = std::move(path);
  call.headers = request_headers(request);
  ComPtr<IStream> body;
  if (SUCCEEDED(request->get_Content(body.out())) && body) {
    call.read = [body, done = false](std::uint8_t* buffer,
                                     std::size_t size) mutable -> std::size_t {
      ULONG n = 0;
      if (done) return 0;
      const HRESULT result = body->Read(buffer, static_cast<ULONG>(size), &n);
      if (FAILED(result)) return 0;
      done = result == S_FALSE;
      return n;
    };
  }
  call.window_label = label_;
  // The reply may come later: the engine waits for the deferral, which is completed when the
  // host answers, and without a response (the request fails) when it lets go unanswered.
  struct Pending {
    ComPtr<abi::WebResourceRequestedArgs> args;
    ComPtr<abi::Deferral> deferral;
    ComPtr<abi::Environment> environment;
  };
  auto pending = std::make_shared<Pending>();
  pending->args = std::move(args);
  if (FAILED(pending->args->GetDeferral(pending->deferral.out()))) {
    pending->deferral.reset();
  }
  pending->environment = ComPtr<abi::Environment>::ref(gui_.environment());
  EngineReply reply;
  reply.answer = [pending](BridgeResponse response) {
    auto answer = make_response(pending->environment.get(), response.status, response.content_type,
                                response.headers, response.body);
    if (answer) pending->args->put_Response(answer.get());
    if (pending->deferral) pending->deferral->Complete();
  };
  reply.abandon = [pending] {
    if (pending->deferral) pending->deferral->Complete();
  };
  gui_.host().bridge_call(std::move(call), std::move(reply));
}

void WebViewWindow::on_message_received(abi::WebMessageReceivedArgs* args) {
  EngineCall call;
  call.transport = BridgeTransport::kMessage;
  LPWSTR text = nullptr;
  if (SUCCEEDED(args->TryGetWebMessageAsString(&text)) && text != nullptr) {
    // UTF-8 takes at least one byte for each UTF-16 unit: a message over the limit is not
    // even converted.
    call.length_at_least = ::wcsnlen(text, kMaxBridgeCallBytes + 1);
    call.read = read_text([owned = std::make_shared<win32::UniqueTaskMemText>(text)] {
      return win32::to_utf8_lossy(owned->get());
    });
  }
  // The engine's record of the sending document; the bridge itself goes by the document's
  // token, never by text the page sent.
  LPWSTR source = nullptr;
  if (SUCCEEDED(args->get_Source(&source))) call.sender = take_text(source);
  call.window_label = label_;
  EngineReply reply;
  reply.answer = [alive = std::weak_ptr<WebViewWindow*>(alive_)](BridgeResponse response) {
    auto window = alive.lock();
    if (!window) return;
    (*window)->run_script(std::string(response.body.begin(), response.body.end()));
  };
  gui_.host().bridge_call(std::move(call), std::move(reply));
}

// The page's process ended or hangs: the page is loaded again unless the host says it failed
// again too soon, when our notice says so and offers to reload it. A load that had brought no
// document yet (a link's page, which may carry a one-time token) is where the window was
// going: it is started again rather than the page before it, which a reload would bring, and
// the notice's button goes there.
void WebViewWindow::on_process_failed(abi::ProcessFailedArgs* args) {
  abi::ProcessFailedKind kind{};
  if (FAILED(args->get_ProcessFailedKind(&kind))) return;
  if (kind != abi::ProcessFailedKind::kRenderProcessExited &&
      kind != abi::ProcessFailedKind::kRenderProcessUnresponsive) {
    return;
  }
  if (!view_) return;
  const std::string going = notices_ ? notices_->page_process_failed() : std::string();
  if (gui_.host().page_process_failed(label_)) {
    if (going.empty()) {
      view_->Reload();
    } else {
      (void)navigate(going);
    }
  } else if (notices_) {
    notices_->page_stopped(page_stop(args, kind), going);
  }
}

// A page asks for a permission: answered as the Linux window answers (permissions.hpp), with
// the answers to the notification prompt kept in the profile.
void WebViewWindow::on_permission_requested(abi::PermissionRequestedArgs* args) {
  LPWSTR source = nullptr;
  const std::string document =
      view_ && SUCCEEDED(view_->get_Source(&source)) ? take_text(source) : std::string();
  answer_permission_request(args, hwnd_.get(), document, gui_.options().local_host,
                            gui_.options().data_dir + "\\permissions.json");
}

}  // namespace

std::unique_ptr<GuiBackend> make_backend() { return std::make_unique<Gui>(); }

}  // namespace zk::host::webview2
