// The Linux GUI backend: GTK 3 windows holding WebKitGTK web views.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/build_context.hpp"
#include "cookie_store.hpp"
#include "desktop_notifier.hpp"
#include "downloads_gtk.hpp"
#include "find_bar_gtk.hpp"
#include "glib_owner.hpp"
#include "host/backend.hpp"
#include "host/window.hpp"
#include "navigation_guard/guard_server.hpp"
#include "navigation_guard/protocol.hpp"
#include "page_notices_gtk.hpp"
#include "permissions_gtk.hpp"
#include "spelling_languages.hpp"
#include "updates_gtk.hpp"
#include "window_actions_gtk.hpp"
#include "window_state_gtk.hpp"

extern "C" __attribute__((visibility("default"))) zk::host::GuiBackend* zk_gui_backend_create();

namespace zk::host {
namespace {

using UserScript = glib::Owner<WebKitUserScript, webkit_user_script_unref, webkit_user_script_ref>;

// The window a web view belongs to, kept on the view itself: a window's entry goes with its
// view, so no list can hold a window that is gone.
constexpr const char* kWindowKey = "zk-window";

class GtkGui;

// Runs a script in the view's top-level document and keeps no result. The page process's
// guard runs it on the application's message: the engine's own way of running a script turns
// its result into a script value of this process, which makes this process start a script
// engine of its own (several MB that the window then keeps) for results nobody reads. Text
// that is no UTF-8 cannot travel in such a message and goes the engine's way.
void run_in_page(WebKitWebView* view, const std::string& source) {
  if (g_utf8_validate(source.data(), static_cast<gssize>(source.size()), nullptr)) {
    webkit_web_view_send_message_to_page(
        view,
        webkit_user_message_new(navigation_guard::kRunScriptMessage,
                                g_variant_new_string(source.c_str())),
        nullptr, nullptr, nullptr);
    return;
  }
  webkit_web_view_evaluate_javascript(view, source.c_str(), static_cast<gssize>(source.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Runs host code for an engine callback: nothing may unwind into the engine's C code. What
// escapes is reported in one line; the host's bridge answers its calls itself before that.
template <class F>
void guarded(const char* where, F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", where, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: an unknown exception\n", where);
  }
}

class GtkWindowImpl final : public WindowImpl {
 public:
  GtkWindowImpl(GtkGui& gui, std::string label) : gui_(gui), label_(std::move(label)) {}
  ~GtkWindowImpl() override;

  Result<void> navigate(const std::string& url) override {
    if (!view_) return fail("the window is closed");
    webkit_web_view_load_uri(view_, url.c_str());
    return {};
  }
  Result<void> show() override {
    if (!window_) return fail("the window is closed");
    gtk_widget_show(window_);
    return {};
  }
  Result<void> unminimize() override {
    if (!window_) return fail("the window is closed");
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
  }
  Result<void> set_focus() override {
    if (!window_) return fail("the window is closed");
    gtk_window_present(GTK_WINDOW(window_));
    return {};
  }
  Result<void> toggle_maximize() override {
    if (!window_) return fail("the window is closed");
    if (gtk_window_is_maximized(GTK_WINDOW(window_))) {
      gtk_window_unmaximize(GTK_WINDOW(window_));
    } else {
      gtk_window_maximize(GTK_WINDOW(window_));
    }
    return {};
  }
  Result<void> toggle_devtools() override {
    if (!view_) return fail("the window is closed");
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
    if (webkit_web_inspector_get_attached_height(inspector) > 0) {
      webkit_web_inspector_close(inspector);
    } else {
      webkit_web_inspector_show(inspector);
    }
    return {};
  }
  std::optional<WindowState> state() const override;
  std::optional<MonitorInfo> current_monitor() const override;
  std::optional<MonitorInfo> primary_monitor() const override;
  std::vector<MonitorInfo> monitors() const override;
  std::optional<PixelPoint> cursor_position() const override;
  void run_script(const std::string& source) override {
    if (!view_) return;
    run_in_page(view_, source);
  }

  const std::string& label() const { return label_; }
  WebKitWebView* view() const { return view_; }

  GtkGui& gui_;
  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GdkWindowState state_ = GdkWindowState(0);
  // When the engine last saw the user start a navigation (a click or key), in monotonic
  // microseconds; 0 when that was used up.
  gint64 user_navigation_at_ = 0;
};

class GtkGui final : public GuiBackend {
 public:
  GtkGui() = default;
  GtkGui(const GtkGui&) = delete;
  GtkGui& operator=(const GtkGui&) = delete;
  ~GtkGui() override {
    if (held_timer_ != 0) g_source_remove(held_timer_);
    if (spelling_idle_ != 0) g_source_remove(spelling_idle_);
  }
  Result<void> init(GuiHost& host, const GuiOptions& options) override {
    host_ = &host;
    options_ = options;
    // No process argument may change the toolkit's behaviour.
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open a display");
    if (options_.default_icon) {
      const auto& icon = *options_.default_icon;
      auto bytes = glib::Bytes::adopt(g_bytes_new_static(icon.pixels.data(), icon.pixels.size()));
      icon_ = glib::Object<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
          bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
          static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
    }
    return {};
  }

  std::string engine_version() const override {
    return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
           std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
  }

  // WebKitGTK creates views at once: `done` runs before this returns.
  void create_window(const WindowSpec& spec, PageStartScripts scripts,
                     WindowCreated done) override {
    done(make_window(spec, scripts));
  }

  GuiHost* host_ = nullptr;
  PageNotices notices_;

 private:
  Result<std::unique_ptr<WindowImpl>> make_window(const WindowSpec& spec,
                                                  const PageStartScripts& scripts) {
    if (auto ready = ensure_context(); !ready) return std::unexpected(ready.error());
    auto impl = std::make_unique<GtkWindowImpl>(*this, spec.label);

    auto content = glib::Object<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    // Top-level documents only: frames never see the page-start scripts.
    for (const auto& source : scripts.sources) {
      auto script = UserScript::adopt(
          webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
      webkit_user_content_manager_add_script(content.get(), script.get());
    }
    const std::string channel = options_.message_channel;
    webkit_user_content_manager_register_script_message_handler(content.get(), channel.c_str());

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                              "user-content-manager", content.get(), nullptr));
    impl->view_ = view;
    g_object_set_data(G_OBJECT(view), kWindowKey, impl.get());
    pages_[webkit_web_view_get_page_id(view)] = impl.get();
    g_signal_connect(
        content.get(), ("script-message-received::" + channel).c_str(),
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
          guarded("a bridge message failed", [&] {
            static_cast<GtkWindowImpl*>(data)->gui_.on_message(*static_cast<GtkWindowImpl*>(data),
                                                               result);
          });
        }),
        impl.get());
    // Each committed top-level document gets its own token from the host: the bridge's
    // message channel does not say who posted, the token does.
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                       if (event != WEBKIT_LOAD_COMMITTED) return;
                       auto* w = static_cast<GtkWindowImpl*>(data);
                       guarded("a new document's set-up failed",
                               [&] { w->gui_.on_document_committed(*w, v); });
                     }),
                     impl.get());
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkGui::on_decide_policy), impl.get());
    g_signal_connect(view, "create", G_CALLBACK(&GtkGui::on_create), impl.get());
    g_signal_connect(
        view, "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error,
                       gpointer data) -> gboolean {
          auto* w = static_cast<GtkWindowImpl*>(data);
          // The host learns of a failure before the document arrived (one after it answers
          // nothing: the document came).
          if (event != WEBKIT_LOAD_COMMITTED) {
            guarded("a failed load's report failed", [&] {
              w->gui_.host_->load_step(w->label_, LoadStep::kFailed, uri ? uri : "");
            });
          }
          // A navigation the guard cancelled keeps the page as it was: no error page.
          if (uri && std::string_view(uri) == navigation_guard::kCancelUri) return TRUE;
          // A load that was cancelled (the page went elsewhere) or stopped by a
          // policy was not refused by the network: nothing to show.
          const bool cancelled =
              g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
          if (event == WEBKIT_LOAD_COMMITTED || cancelled || error->domain == WEBKIT_POLICY_ERROR) {
            return FALSE;
          }
          return w->gui_.notices_.show_failed_load(w->view_, uri, error);
        }),
        impl.get());
    g_signal_connect(view, "load-failed-with-tls-errors",
                     G_CALLBACK(+[](WebKitWebView*, gchar* uri, GTlsCertificate*,
                                    GTlsCertificateFlags, gpointer data) -> gboolean {
                       auto* w = static_cast<GtkWindowImpl*>(data);
                       return w->gui_.notices_.show_certificate_error(w->view_, uri);
                     }),
                     impl.get());
    // After the window's own failure handler: what that one leaves, our notices may take.
    notices_.attach(view, options_.local_scheme, options_.load_limit,
                    [this, label = spec.label] { return host_->page_process_failed(label); });
    // The engine starts its page process and connects to the page's server while the window
    // around the view is put together.
    webkit_web_view_load_uri(view, spec.page.href().c_str());

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    impl->window_ = window;
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    // GTK sizes are logical pixels already; the monitor's scale factor applies on its own.
    const placement::Size minimum =
        spec.min_inner_size ? placement::Size{static_cast<int>(spec.min_inner_size->width),
                                              static_cast<int>(spec.min_inner_size->height)}
                            : placement::Size{};
    keep_window_state(
        window, options_.data_dir + "/window-state.json", spec.label,
        {static_cast<int>(spec.inner_size.width), static_cast<int>(spec.inner_size.height)},
        minimum);
    if (spec.min_inner_size) {
      GdkGeometry hints{};
      hints.min_width = static_cast<int>(spec.min_inner_size->width);
      hints.min_height = static_cast<int>(spec.min_inner_size->height);
      gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (icon_.get()) gtk_window_set_icon(GTK_WINDOW(window), icon_.get());
    gtk_container_add(GTK_CONTAINER(window), with_find_bar(window, view, Downloads::frame(view)));
    install_window_actions(window, view,
                           {options_.data_dir + "/zoom-level", options_.developer_tools});
    permissions_.attach(window, view);
    g_signal_connect(window, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer data) -> gboolean {
                       static_cast<GtkWindowImpl*>(data)->state_ = e->new_window_state;
                       return FALSE;
                     }),
                     impl.get());
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* w = static_cast<GtkWindowImpl*>(data);
                       g_object_set_data(G_OBJECT(w->view_), kWindowKey, nullptr);
                       w->window_ = nullptr;
                       w->view_ = nullptr;
                       // The host drops the window; `w` is gone after this call.
                       w->gui_.host_->window_closed(std::string(w->label_));
                     }),
                     impl.get());
    gtk_widget_show_all(window);
    start_update_check();
    return std::unique_ptr<WindowImpl>(std::move(impl));
  }

  // Once a window is up: the check runs in the background and never holds the window back.
  void start_update_check() {
    if (updates_ || !options_.updates) return;
    auto checker = make_update_checker(
        options_, [this](const std::string& version, const std::filesystem::path& package) {
          for (const auto& [page, window] : pages_) {
            if (!window->view_) continue;
            show_update_notice(window->view_, version, package);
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

  Result<void> ensure_context() {
    if (context_.get()) return {};
    if (auto usable = use_profile_folders(); !usable) return usable;
    auto manager = glib::Object<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", options_.data_dir.c_str(), "base-cache-directory",
        options_.cache_dir.c_str(), nullptr));
    // Cookies are kept only in memory unless a persistent store is named.
    const std::string cookies = options_.data_dir + "/cookies.sqlite";
    (void)set_aside_unreadable_cookie_store(cookies);  // the line is written already
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    context_ = glib::Object<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(manager.get()));
    if (auto guarded = start_navigation_guard(); !guarded) return guarded;
    // Spelling is set up once the loop is idle, which it is while the engine starts its
    // page process: the dictionaries then load beside the page's start, not before it.
    spelling_idle_ = g_idle_add_full(
        G_PRIORITY_LOW,
        +[](gpointer data) -> gboolean {
          auto* gui = static_cast<GtkGui*>(data);
          gui->spelling_idle_ = 0;
          gui->set_up_spelling();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    // A custom scheme must be secure, or pages on https origins cannot reach it at all.
    for (const auto& scheme : {options_.local_scheme, options_.bridge_scheme}) {
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }
    webkit_web_context_register_uri_scheme(
        context_.get(), options_.local_scheme.c_str(),
        +[](WebKitURISchemeRequest* r, gpointer data) {
          static_cast<GtkGui*>(data)->serve_local(r);
        },
        this, nullptr);
    webkit_web_context_register_uri_scheme(
        context_.get(), options_.bridge_scheme.c_str(),
        +[](WebKitURISchemeRequest* r, gpointer data) {
          guarded("a bridge request failed", [&] { static_cast<GtkGui*>(data)->serve_bridge(r); });
        },
        this, nullptr);
    downloads_.attach(context_.get(), *host_);
    permissions_.attach(context_.get(), *host_, options_.data_dir + "/permissions.json");

    if (options_.trusted_host && options_.trusted_pem) {
      glib::Error error;
      auto cert = glib::Object<GTlsCertificate>::adopt(
          g_tls_certificate_new_from_pem(options_.trusted_pem->c_str(), -1, error.out()));
      if (!cert) return fail("invalid development certificate: " + glib::message(error));
      webkit_web_context_allow_tls_certificate_for_host(context_.get(), cert.get(),
                                                        options_.trusted_host->c_str());
      // A local test server's certificate also names its loopback addresses; the engine
      // trusts a certificate per host name, so each name the certificate lists is added too.
      glib::PtrArray names;
      glib::PtrArray addresses;
      g_object_get(cert.get(), "dns-names", names.out(), "ip-addresses", addresses.out(), nullptr);
      for (guint i = 0; names && i < names->len; ++i) {
        auto* bytes = static_cast<GBytes*>(g_ptr_array_index(names.get(), i));
        std::string name(static_cast<const char*>(g_bytes_get_data(bytes, nullptr)),
                         g_bytes_get_size(bytes));
        webkit_web_context_allow_tls_certificate_for_host(context_.get(), cert.get(), name.c_str());
      }
      for (guint i = 0; addresses && i < addresses->len; ++i) {
        auto text = glib::Chars::adopt(
            g_inet_address_to_string(G_INET_ADDRESS(g_ptr_array_index(addresses.get(), i))));
        webkit_web_context_allow_tls_certificate_for_host(context_.get(), cert.get(), text.get());
      }
    }
    return {};
  }

  // Spelling in the user's languages; the engine leaves out those the system has no
  // dictionary for. Its context menu then offers the suggestions.
  void set_up_spelling() {
    webkit_web_context_set_spell_checking_enabled(context_.get(), TRUE);
    std::vector<std::string> locale_names;
    for (const gchar* const* name = g_get_language_names(); *name; ++name) {
      locale_names.emplace_back(*name);
    }
    const auto languages = spelling::languages(locale_names);
    std::vector<const gchar*> language_list;
    language_list.reserve(languages.size() + 1);
    for (const auto& language : languages) language_list.push_back(language.c_str());
    language_list.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(context_.get(), language_list.data());
  }

  // The profile folders must take files. When one cannot (read-only, not a folder) this
  // session keeps its profile in a private folder of the user's runtime folder instead (which
  // the system clears at logout), and says so once on stderr and in a desktop notification.
  Result<void> use_profile_folders() {
    std::string why;
    for (const auto& dir : {options_.data_dir, options_.cache_dir}) {
      if (auto usable = writable_folder(dir); !usable) {
        why = usable.error().message;
        break;
      }
    }
    if (why.empty()) return {};
    std::string temporary =
        std::string(g_get_user_runtime_dir()) + "/zelkora-session-profile-XXXXXX";
    if (g_mkdtemp_full(temporary.data(), 0700) == nullptr) {
      return fail(why + "; no temporary profile either: " + std::strerror(errno));
    }
    options_.data_dir = temporary + "/data";
    options_.cache_dir = temporary + "/cache";
    for (const auto& dir : {options_.data_dir, options_.cache_dir}) {
      if (auto usable = writable_folder(dir); !usable) {
        return fail(why + "; no temporary profile either: " + usable.error().message);
      }
    }
    std::fprintf(stderr, "%s: this session keeps its profile in a temporary folder\n", why.c_str());
    std::fflush(stderr);
    notifier_.show("Your settings will not be kept",
                   "The profile folder cannot be written (" + why +
                       "). Sign-ins and settings of this session are kept only until the app "
                       "closes.",
                   {}, nullptr);
    return {};
  }

  // Creates the folder when missing and proves that it takes a file.
  static Result<void> writable_folder(const std::string& dir) {
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
      return fail("the profile folder " + dir + " cannot be created: " + std::strerror(errno));
    }
    std::string probe = dir + "/.zelkora-write-check-XXXXXX";
    const int fd = g_mkstemp_full(probe.data(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
      return fail("the profile folder " + dir + " cannot be written: " + std::strerror(errno));
    }
    close(fd);
    unlink(probe.c_str());
    return {};
  }

  void serve_local(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto answer = host_->serve_local(path ? path : "/");
    if (!answer) {
      auto error =
          glib::Error::adopt(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
      webkit_uri_scheme_request_finish_error(request, error.get());
      return;
    }
    finish(request, 200, answer->content_type, answer->headers, std::move(answer->body));
  }

  static void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                     const std::map<std::string, std::string>& headers,
                     std::vector<std::uint8_t> body) {
    auto held = std::make_unique<std::vector<std::uint8_t>>(std::move(body));
    const std::uint8_t* data = held->data();
    const std::size_t size = held->size();
    auto bytes = glib::Bytes::adopt(g_bytes_new_with_free_func(
        data, size, &glib::delete_data<std::vector<std::uint8_t>>, held.release()));
    auto stream =
        glib::Object<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = glib::Object<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(
        stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    if (!content_type.empty()) {
      webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    }
    if (!headers.empty() || !content_type.empty()) {
      SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      for (const auto& [name, value] : headers) {
        soup_message_headers_replace(h, name.c_str(), value.c_str());
      }
      // With headers set on the response, the content type must be among them too.
      if (!content_type.empty())
        soup_message_headers_replace(h, "Content-Type", content_type.c_str());
      // The response takes the headers over.
      webkit_uri_scheme_response_set_http_headers(response.get(), h);
    }
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  static std::string label_of(WebKitWebView* view) {
    auto* window =
        view ? static_cast<GtkWindowImpl*>(g_object_get_data(G_OBJECT(view), kWindowKey)) : nullptr;
    return window ? window->label_ : "";
  }
  void serve_bridge(WebKitURISchemeRequest* request);
  void on_message(GtkWindowImpl& window, WebKitJavascriptResult* result);
  void on_document_committed(GtkWindowImpl& window, WebKitWebView* view);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  void open_in_place(GtkWindowImpl& window, WebKitNavigationAction* action);
  gboolean on_navigation_action(GtkWindowImpl& window, WebKitPolicyDecision* decision,
                                WebKitNavigationAction* action);
  bool decide_guarded(std::uint64_t page_id, const std::string& url);
  void on_guard_announced(std::uint64_t page_id, bool up);
  void release_held(std::uint64_t page_id, bool guarded);
  Result<void> start_navigation_guard();

  // Navigations of a page whose guard has not announced it yet wait for it, at most this long;
  // then they are refused.
  static constexpr guint kGuardWaitMs = 10000;
  struct HeldNavigation {
    std::uint64_t page_id = 0;
    glib::Object<WebKitPolicyDecision> decision;
    glib::Object<WebKitWebView> view;
    std::string uri;
    gint64 deadline = 0;  // monotonic microseconds
  };
  void arm_held_timer();

  GuiOptions options_;
  glib::Object<WebKitWebContext> context_;
  DesktopNotifier notifier_;
  Downloads downloads_{notifier_,
                       {[](WebKitWebView* view) { return label_of(view); },
                        [this](const std::string& path) {
                          if (options_.reveal_file) options_.reveal_file(path);
                        }}};
  Permissions permissions_{notifier_, [](WebKitWebView* view) { return label_of(view); }};
  glib::Object<GdkPixbuf> icon_;
  std::unique_ptr<navigation_guard::GuardServer> guard_;
  // Pages by id, with how many connected page-process guards announced each.
  std::map<std::uint64_t, int> guarded_pages_;
  std::vector<HeldNavigation> held_;
  guint held_timer_ = 0;
  guint spelling_idle_ = 0;  // the spelling set-up, until the loop runs it
  std::unique_ptr<update::Checker> updates_;

 public:
  // Windows by their page's id, for the navigation guard's questions; an entry goes with its
  // window object.
  std::map<std::uint64_t, GtkWindowImpl*> pages_;
};

// The guard's page-process module lives in a folder of its own beside this module: the engine
// loads every module of the folder it is given into each page process.
Result<void> GtkGui::start_navigation_guard() {
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&zk_gui_backend_create), &self) == 0 || !self.dli_fname) {
    return fail("cannot locate the GUI module");
  }
  std::string folder(self.dli_fname);
  folder = folder.substr(0, folder.rfind('/') + 1) + std::string(navigation_guard::kModuleFolder);
  const std::string module = folder + "/" + std::string(navigation_guard::kModuleFile);
  // Without the guard no top-level navigation would be decided before it is sent.
  if (!g_file_test(module.c_str(), G_FILE_TEST_IS_REGULAR)) {
    return fail("the navigation guard module is missing: " + module);
  }
  auto server = navigation_guard::GuardServer::start(
      [this](std::uint64_t page_id, const std::string& url) {
        return decide_guarded(page_id, url);
      },
      [this](std::uint64_t page_id, bool up) { on_guard_announced(page_id, up); });
  if (!server) return std::unexpected(server.error());
  guard_ = std::move(*server);
  webkit_web_context_register_uri_scheme(
      context_.get(), std::string(navigation_guard::kCancelScheme).c_str(),
      +[](WebKitURISchemeRequest* request, gpointer) {
        const auto error =
            glib::Error::adopt(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "cancelled"));
        webkit_uri_scheme_request_finish_error(request, error.get());
      },
      nullptr, nullptr);
  webkit_web_context_set_web_extensions_directory(context_.get(), folder.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context_.get(), g_variant_new("(ss)", guard_->name().c_str(), guard_->key().c_str()));
  return {};
}

void GtkGui::serve_bridge(WebKitURISchemeRequest* request) {
  EngineCall call;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  call.method = method ? method : "";
  const char* path = webkit_uri_scheme_request_get_path(request);
  call.path = path ? path : "";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&it, &name, &value)) {
      call.headers.emplace_back(name, value);
    }
  }
  if (auto body =
          glib::Object<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request))) {
    call.read = [body = std::move(body)](std::uint8_t* buffer, std::size_t size) -> std::size_t {
      const gssize n = g_input_stream_read(body.get(), buffer, size, nullptr, nullptr);
      return n > 0 ? static_cast<std::size_t>(n) : 0;
    };
  }
  call.window_label = label_of(webkit_uri_scheme_request_get_web_view(request));
  auto held = std::make_shared<glib::Object<WebKitURISchemeRequest>>(
      glib::Object<WebKitURISchemeRequest>::ref(request));
  EngineReply reply;
  reply.answer = [held](BridgeResponse response) {
    finish(held->get(), response.status, response.content_type, response.headers,
           std::move(response.body));
  };
  reply.abandon = [held] {
    auto error =
        glib::Error::adopt(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "no reply"));
    webkit_uri_scheme_request_finish_error(held->get(), error.get());
  };
  host_->bridge_call(std::move(call), std::move(reply));
}

void GtkGui::on_message(GtkWindowImpl& window, WebKitJavascriptResult* result) {
  EngineCall call;
  call.transport = BridgeTransport::kMessage;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (jsc_value_is_string(value)) {
    auto length = glib::Object<JSCValue>::adopt(jsc_value_object_get_property(value, "length"));
    if (length && jsc_value_is_number(length.get())) {
      call.length_at_least = static_cast<std::size_t>(
          std::min(jsc_value_to_double(length.get()), static_cast<double>(SIZE_MAX / 2)));
    }
    call.read = read_text([text = glib::Object<JSCValue>::ref(value)] {
      auto chars = glib::Chars::adopt(jsc_value_to_string(text.get()));
      return std::string(chars.get());
    });
  }
  // The channel names no sender: the host finds the calling document by the token that the
  // message carries, never by the view's current URL.
  call.window_label = window.label_;
  // The reply function keeps the view alive until it is called or dropped.
  EngineReply reply;
  reply.answer = [held = glib::Object<WebKitWebView>::ref(window.view_)](BridgeResponse response) {
    // A message arrived as a script value of this process, so its script engine runs
    // already: the engine's own call is the quicker way back.
    std::string script(response.body.begin(), response.body.end());
    webkit_web_view_evaluate_javascript(held.get(), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  };
  host_->bridge_call(std::move(call), std::move(reply));
}

void GtkGui::on_document_committed(GtkWindowImpl& window, WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  std::string script = host_->document_started(window.label_, uri ? uri : "");
  if (script.empty()) return;
  run_in_page(view, script);
}

// Top-level navigations are decided by the navigation guard (navigation_guard/), in the page
// process, before their request is sent: links, scripts, form submissions of either method,
// every redirect hop, and the loads this window starts itself. WebKitGTK's navigation-action
// decision here cannot do it: it does not say which frame navigates, so it would have to
// decide iframes as well. What remains here are new-window requests: there is no second
// window. They are decided at once, so that a URL handed to the browser does not even start
// a navigation here (which would stop the page's own loads in flight); an admitted web page
// becomes a navigation of this window, which the guard lets through.
void GtkGui::open_in_place(GtkWindowImpl& window, WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == nullptr || window.view_ == nullptr) return;
  const Initiator initiator =
      webkit_navigation_action_is_user_gesture(action) ? Initiator::kUser : Initiator::kPage;
  if (host_->new_window_requested(window.label_, uri, initiator)) {
    webkit_web_view_load_uri(window.view_, uri);
  }
}

gboolean GtkGui::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  auto* window = static_cast<GtkWindowImpl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    return window->gui_.on_navigation_action(*window, decision, action);
  }
  webkit_policy_decision_ignore(decision);
  window->gui_.open_in_place(*window, action);
  return TRUE;
}

GtkWidget* GtkGui::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  // window.open() arrives here without a policy decision.
  auto* window = static_cast<GtkWindowImpl*>(data);
  window->gui_.open_in_place(*window, action);
  return nullptr;
}

// The navigation itself is decided by the guard in the page process, before its request is
// sent; what is known only here is whether the user started it, and whether the page's guard
// is running at all. A web navigation of a page that no guard announced waits for one, and is
// refused when none comes: without the guard nothing would decide it.
gboolean GtkGui::on_navigation_action(GtkWindowImpl& window, WebKitPolicyDecision* decision,
                                      WebKitNavigationAction* action) {
  if (webkit_navigation_action_is_user_gesture(action)) {
    window.user_navigation_at_ = g_get_monotonic_time();
  }
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == nullptr || window.view_ == nullptr ||
      (!g_str_has_prefix(uri, "https:") && !g_str_has_prefix(uri, "http:"))) {
    return FALSE;
  }
  const std::uint64_t page_id = webkit_web_view_get_page_id(window.view_);
  if (auto found = guarded_pages_.find(page_id); found != guarded_pages_.end()) return FALSE;
  held_.push_back(HeldNavigation{page_id, glib::Object<WebKitPolicyDecision>::ref(decision),
                                 glib::Object<WebKitWebView>::ref(window.view_), uri,
                                 g_get_monotonic_time() + gint64{kGuardWaitMs} * 1000});
  if (held_timer_ == 0) arm_held_timer();
  return TRUE;
}

// Wakes up when the oldest held navigation has waited its whole time.
void GtkGui::arm_held_timer() {
  if (held_.empty()) return;
  const gint64 wait_us = std::max<gint64>(0, held_.front().deadline - g_get_monotonic_time());
  held_timer_ = g_timeout_add(
      static_cast<guint>(wait_us / 1000) + 1,
      +[](gpointer self) -> gboolean {
        auto* gui = static_cast<GtkGui*>(self);
        gui->held_timer_ = 0;
        // No guard came for the pages of what has waited its whole time.
        const gint64 now = g_get_monotonic_time();
        std::vector<std::uint64_t> pages;
        for (const auto& held : gui->held_) {
          if (held.deadline <= now) pages.push_back(held.page_id);
        }
        for (std::uint64_t page : pages) gui->release_held(page, false);
        if (gui->held_timer_ == 0) gui->arm_held_timer();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkGui::on_guard_announced(std::uint64_t page_id, bool up) {
  int& count = guarded_pages_[page_id];
  count += up ? 1 : -1;
  if (count <= 0) {
    guarded_pages_.erase(page_id);
    return;
  }
  release_held(page_id, true);
}

void GtkGui::release_held(std::uint64_t page_id, bool guarded) {
  std::vector<HeldNavigation> released;
  std::erase_if(held_, [&](HeldNavigation& held) {
    if (held.page_id != page_id) return false;
    released.push_back(std::move(held));
    return true;
  });
  for (auto& held : released) {
    if (guarded) {
      webkit_policy_decision_use(held.decision.get());
      continue;
    }
    webkit_policy_decision_ignore(held.decision.get());
    std::fprintf(stderr, "navigation to %s refused: the navigation guard is not running\n",
                 held.uri.c_str());
    notices_.show_unguarded(held.view.get(), held.uri.c_str());
  }
  if (held_.empty() && held_timer_ != 0) {
    g_source_remove(held_timer_);
    held_timer_ = 0;
  }
}

bool GtkGui::decide_guarded(std::uint64_t page_id, const std::string& url) {
  auto found = pages_.find(page_id);
  // A page that belongs to no window of ours gets nothing.
  if (found == pages_.end() || found->second->view_ == nullptr) return false;
  GtkWindowImpl& window = *found->second;
  // The user's click or key counts for the request that follows it at once, and only once.
  constexpr gint64 kUserNavigationUs = G_USEC_PER_SEC;
  const bool by_user = window.user_navigation_at_ != 0 &&
                       g_get_monotonic_time() - window.user_navigation_at_ < kUserNavigationUs;
  window.user_navigation_at_ = 0;
  const std::string& label = window.label_;
  if (!host_->allow_navigation(label, url, by_user ? Initiator::kUser : Initiator::kPage)) {
    return false;
  }
  // The host learns of each load (and each redirect hop) whose request goes out, with the
  // address it goes to: the engine names the previous page's address when a load starts.
  host_->load_step(label, LoadStep::kStarted, url);
  notices_.request_sent(window.view_, url);
  return true;
}

GtkWindowImpl::~GtkWindowImpl() {
  std::erase_if(gui_.pages_, [this](const auto& entry) { return entry.second == this; });
  if (window_) {
    g_object_set_data(G_OBJECT(view_), kWindowKey, nullptr);
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
  }
}

std::optional<WindowState> GtkWindowImpl::state() const {
  if (!window_) return std::nullopt;
  GtkWindow* w = GTK_WINDOW(window_);
  // GTK measures in logical pixels; the page sees physical ones.
  const int scale = gtk_widget_get_scale_factor(window_);
  WindowState s;
  const char* title = gtk_window_get_title(w);
  s.title = title ? title : "";
  s.scale_factor = scale;
  GtkAllocation page;
  gtk_widget_get_allocation(GTK_WIDGET(view_), &page);
  s.inner_size = {page.width * scale, page.height * scale};
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  s.outer_size = {width * scale, height * scale};
  int x = 0, y = 0;
  gtk_window_get_position(w, &x, &y);
  s.outer_position = s.inner_position = {x * scale, y * scale};
  s.minimized = (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
  s.maximized = gtk_window_is_maximized(w) != 0;
  s.fullscreen = (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  s.focused = gtk_window_is_active(w) != 0;
  s.visible = gtk_widget_get_visible(window_) != 0;
  s.resizable = gtk_window_get_resizable(w) != 0;
  s.decorated = gtk_window_get_decorated(w) != 0;
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  s.theme = dark ? Theme::kDark : Theme::kLight;
  return s;
}

namespace {
// A monitor in physical pixels, as the window's sizes and positions.
std::optional<MonitorInfo> monitor_info(GdkMonitor* m) {
  if (!m) return std::nullopt;
  GdkRectangle g, work;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &work);
  const int f = gdk_monitor_get_scale_factor(m);
  auto physical = [f](const GdkRectangle& r) {
    return PixelRect{{r.x * f, r.y * f}, {r.width * f, r.height * f}};
  };
  const char* model = gdk_monitor_get_model(m);
  return MonitorInfo{model ? std::optional<std::string>(model) : std::nullopt, physical(g),
                     physical(work), static_cast<double>(f)};
}
}  // namespace

std::optional<MonitorInfo> GtkWindowImpl::current_monitor() const {
  if (!window_) return std::nullopt;
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (!gdk_window) return std::nullopt;
  return monitor_info(
      gdk_display_get_monitor_at_window(gtk_widget_get_display(window_), gdk_window));
}

std::optional<MonitorInfo> GtkWindowImpl::primary_monitor() const {
  if (!window_) return std::nullopt;
  return monitor_info(gdk_display_get_primary_monitor(gtk_widget_get_display(window_)));
}

std::vector<MonitorInfo> GtkWindowImpl::monitors() const {
  std::vector<MonitorInfo> all;
  if (!window_) return all;
  GdkDisplay* display = gtk_widget_get_display(window_);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    if (auto m = monitor_info(gdk_display_get_monitor(display, i))) all.push_back(std::move(*m));
  }
  return all;
}

std::optional<PixelPoint> GtkWindowImpl::cursor_position() const {
  if (!window_) return std::nullopt;
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(window_)));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  const int scale = gtk_widget_get_scale_factor(window_);
  return PixelPoint{x * scale, y * scale};
}

}  // namespace
}  // namespace zk::host

extern "C" __attribute__((visibility("default"))) zk::host::GuiBackend* zk_gui_backend_create() {
  return new zk::host::GtkGui();
}
