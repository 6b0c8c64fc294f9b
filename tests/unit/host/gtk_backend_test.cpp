// The GTK/WebKit module as the host loads it, driven by a recording host under Xvfb: what the
// engine's pages reach, and what becomes of a window and its web view once it is dropped.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/backend.hpp"
#include "host/window.hpp"

namespace zk::host {
namespace {

using namespace std::chrono_literals;

// Every page-start script reports whether it runs in the top-level document.
constexpr const char* kReportScript =
    "window.webkit.messageHandlers.zkipc.postMessage('start top=' + (window === window.top));";

// The page sends three messages and one scheme call that the host drops, and holds a frame
// that announces itself once loaded.
constexpr const char* kPage =
    "<!doctype html><title>page</title><iframe src='zkapp://localhost/frame.html'></iframe>"
    "<script>"
    "for (let i = 0; i < 3; i++) window.webkit.messageHandlers.zkipc.postMessage('junk ' + i);"
    "fetch('ipc://localhost/x', {method: 'POST', body: '{}'}).catch(() => {});"
    "</script>";
constexpr const char* kFrame =
    "<!doctype html><script>window.webkit.messageHandlers.zkipc.postMessage('frame loaded');"
    "</script>";

// A host that records what reaches it and answers no bridge call.
class RecordingHost final : public GuiHost {
 public:
  std::optional<LocalResponse> serve_local(const std::string& path) override {
    if (path == "/missing") return std::nullopt;
    const char* text = path == "/frame.html" ? kFrame : kPage;
    return LocalResponse{"text/html", {text, text + std::strlen(text)}, {}};
  }
  void bridge(BridgeRequest request, std::function<void(BridgeResponse)>) override {
    std::string body(request.body.begin(), request.body.end());
    calls.push_back(request.window_label + " " + request.method + " " + body);
  }
  std::string document_started(const std::string&, const std::string&) override { return {}; }
  bool allow_navigation(const std::string&, const std::string&) override { return true; }
  void load_step(const std::string& label, LoadStep step, const std::string& url) override {
    steps.push_back(label +
                    (step == LoadStep::kStarted  ? " started "
                     : step == LoadStep::kFailed ? " failed "
                                                 : " committed ") +
                    url);
  }
  void window_closed(const std::string& label) override { closed.push_back(label); }

  std::size_t count(const std::string& call) const {
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
  }
  std::vector<std::string> calls;
  std::vector<std::string> closed;
  std::vector<std::string> steps;
};

// Runs the default main context, as the host's own loop does, until `done()` holds or `limit`
// passes.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  static const auto loop = make_event_loop();
  return loop.has_value() && (*loop)->run_until(done, limit);
}

// The web view somewhere inside `widget`.
WebKitWebView* view_in(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  WebKitWebView* found = nullptr;
  for (GList* it = children; it && !found; it = it->next) found = view_in(GTK_WIDGET(it->data));
  g_list_free(children);
  return found;
}

// The web view inside the toplevel window with this title.
WebKitWebView* find_view(const std::string& title) {
  WebKitWebView* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it; it = it->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(it->data));
    if (t && title == t) found = view_in(GTK_WIDGET(it->data));
  }
  g_list_free(windows);
  return found;
}

class GtkBackend : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* path = std::getenv("ZK_GUI_MODULE");
    ASSERT_NE(path, nullptr) << "ZK_GUI_MODULE names no module";
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto create = reinterpret_cast<GuiBackend* (*)()>(dlsym(module, "zk_gui_backend_create"));
    ASSERT_NE(create, nullptr);
    gui_ = create();
    profile_ = std::filesystem::temp_directory_path() /
               ("zk-gtk-backend-test-" + std::to_string(getpid()));
    GuiOptions options;
    options.app_identifier = "com.example.gtktest";
    options.data_dir = (profile_ / "data").string();
    options.cache_dir = (profile_ / "cache").string();
    options.local_scheme = "zkapp";
    options.bridge_scheme = "ipc";
    options.message_channel = "zkipc";
    auto ready = gui_->init(host_, options);
    ASSERT_TRUE(ready) << ready.error().message;
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    std::filesystem::remove_all(profile_, ignored);
  }

  std::unique_ptr<WindowImpl> open(const std::string& label) {
    WindowSpec spec;
    spec.label = label;
    spec.title = "window " + label;
    auto page = url::parse("zkapp://localhost/");
    EXPECT_TRUE(page);
    spec.page = *page;
    std::optional<Result<std::unique_ptr<WindowImpl>>> made;
    gui_->create_window(spec, PageStartScripts{{kReportScript}},
                        [&made](Result<std::unique_ptr<WindowImpl>> r) { made = std::move(r); });
    EXPECT_TRUE(wait_for([&] { return made.has_value(); }, 10s)) << "no window was made";
    if (!made || !*made) return nullptr;
    return std::move(**made);
  }

  static inline GuiBackend* gui_ = nullptr;
  static inline RecordingHost host_;
  static inline std::filesystem::path profile_;
};

TEST_F(GtkBackend, PageStartScriptsRunInTheTopDocumentOnly) {
  auto window = open("frames");
  ASSERT_TRUE(window);
  ASSERT_TRUE(wait_for([] { return host_.count("frames MESSAGE frame loaded") > 0; }, 20s))
      << "the frame never loaded";
  EXPECT_EQ(host_.count("frames MESSAGE start top=true"), 1u);
  EXPECT_EQ(host_.count("frames MESSAGE start top=false"), 0u) << "a frame ran a start script";
}

TEST_F(GtkBackend, AWindowItsOwnerDropsIsDestroyedWithItsViewAfterDroppedCalls) {
  auto window = open("dropped");
  ASSERT_TRUE(window);
  ASSERT_TRUE(wait_for(
      [] {
        return host_.count("dropped MESSAGE junk 2") == 1 && host_.count("dropped POST {}") == 1;
      },
      20s))
      << "the page's calls did not all reach the host";
  WebKitWebView* view = find_view("window dropped");
  ASSERT_NE(view, nullptr);
  // Data set on an object goes with its last reference (a weak reference would already
  // fire when the widget is destroyed, whatever still holds it).
  bool finalized = false;
  g_object_set_data_full(G_OBJECT(view), "zk-test-watch", &finalized,
                         [](gpointer flag) { *static_cast<bool*>(flag) = true; });

  window.reset();
  EXPECT_EQ(find_view("window dropped"), nullptr) << "the window is still on screen";
  EXPECT_TRUE(wait_for([&] { return finalized; }, 10s))
      << "the web view outlived its window: a dropped call kept a reference";
  if (!finalized) g_object_steal_data(G_OBJECT(view), "zk-test-watch");
  EXPECT_TRUE(host_.closed.empty()) << "a window dropped by its owner reported its closing";
}

TEST_F(GtkBackend, CallsAreLabelledWithTheirOwnWindowAfterAnotherWasDropped) {
  auto first = open("first");
  ASSERT_TRUE(first);
  ASSERT_TRUE(wait_for(
      [] { return host_.count("first MESSAGE junk 2") == 1 && host_.count("first POST {}") == 1; },
      20s))
      << "the first window's calls did not all arrive";
  first.reset();
  auto second = open("second");
  ASSERT_TRUE(second);
  ASSERT_TRUE(wait_for([] { return host_.count("second POST {}") == 1; }, 20s))
      << "the second window's scheme call never arrived with its label";
  EXPECT_EQ(host_.count("second MESSAGE junk 2"), 1u);
  EXPECT_EQ(host_.count("first POST {}"), 1u) << "a call was put down to the dropped window";
  EXPECT_EQ(host_.count("first MESSAGE junk 2"), 1u);
  EXPECT_EQ(host_.count(" POST {}"), 0u) << "a call arrived without its window's label";
}

TEST_F(GtkBackend, ClosingAWindowOnScreenReportsItsLabelOnce) {
  auto window = open("closing");
  ASSERT_TRUE(window);
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(find_view("window closing")));
  gtk_widget_destroy(toplevel);
  EXPECT_EQ(host_.closed, std::vector<std::string>{"closing"});
  window.reset();  // the host lets go of a closed window afterwards
  EXPECT_EQ(host_.closed, std::vector<std::string>{"closing"});
}

TEST_F(GtkBackend, ALoadsRequestAndFailureReachTheHostWithTheAddressAskedFor) {
  auto window = open("loads");
  ASSERT_TRUE(window);
  ASSERT_TRUE(wait_for([] { return host_.count("loads MESSAGE start top=true") > 0; }, 20s))
      << "the first page never ran";
  // A page the local origin does not have: the load fails.
  const std::string down = "zkapp://localhost/missing?x=1";
  host_.steps.clear();
  ASSERT_TRUE(window->navigate(down));
  ASSERT_TRUE(wait_for(
      [&] {
        return std::find(host_.steps.begin(), host_.steps.end(), "loads failed " + down) !=
               host_.steps.end();
      },
      20s))
      << "no failure reported; steps: " << ::testing::PrintToString(host_.steps);
  EXPECT_EQ(host_.steps.front(), "loads started " + down);
  EXPECT_EQ(std::count(host_.steps.begin(), host_.steps.end(), "loads failed " + down), 1);
}

}  // namespace
}  // namespace zk::host
