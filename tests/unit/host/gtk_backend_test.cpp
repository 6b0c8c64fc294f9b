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
#include "host/bridge_intake.hpp"
#include "host/platform.hpp"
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

// A long page with three matches of "needle", the last far below; it reports each scroll.
constexpr const char* kFindPage =
    "<!doctype html><title>find</title><body style='margin:0'>"
    "<p>needle, Needle</p><div style='height:3000px'></div><p>NEEDLE</p>"
    "<div style='height:2000px'></div><script>"
    "addEventListener('scroll', () => window.webkit.messageHandlers.zkipc.postMessage("
    "'scrolled ' + (scrollY > 2000 ? 'far' : 'near')));"
    "window.webkit.messageHandlers.zkipc.postMessage('find ready');"
    "</script>";
// A misspelt word in a text area at the page's top left corner.
constexpr const char* kSpellingPage =
    "<!doctype html><title>spelling</title><body style='margin:0'>"
    "<textarea id='t' spellcheck='true' style='position:absolute;left:0;top:0;width:600px;"
    "height:200px;font-size:40px;border:0;padding:0'>wrold</textarea><script>"
    "const t = document.getElementById('t'); t.focus(); t.setSelectionRange(5, 5);"
    "window.webkit.messageHandlers.zkipc.postMessage('spelling ready');"
    "</script>";

// A host that records what reaches it and answers no bridge call.
class RecordingHost final : public GuiHost {
 public:
  // The comparison is exact, so /missing is the one path without a response, which makes its load
  // fail. Any path not named here gets kPage, including the "/" that open() asks for by default.
  std::optional<LocalResponse> serve_local(const std::string& path) override {
    if (path == "/missing") return std::nullopt;
    const char* text = path == "/frame.html"      ? kFrame
                       : path == "/find.html"     ? kFindPage
                       : path == "/spelling.html" ? kSpellingPage
                                                  : kPage;
    return LocalResponse{"text/html", {text, text + std::strlen(text)}, {}};
  }
  // The reply is left unnamed and goes away unanswered when this returns, which is how the tests
  // get their dropped calls. Each call is recorded as label, method and body with single spaces
  // between, as in "frames MESSAGE frame loaded" or "first POST {}".
  void bridge_call(EngineCall call, EngineReply) override {
    const BridgeRequest request = read_engine_call(std::move(call));
    std::string body(request.body.begin(), request.body.end());
    calls.push_back(request.window_label + " " + request.method + " " + body);
  }
  bool new_window_requested(const std::string&, const std::string&, Initiator) override {
    return false;
  }
  bool page_process_failed(const std::string&) override { return true; }
  std::string document_started(const std::string&, const std::string&) override { return {}; }
  bool allow_navigation(const std::string&, const std::string&, Initiator) override { return true; }
  // Any step other than kStarted and kFailed is written down as committed.
  void load_step(const std::string& label, LoadStep step, const std::string& url) override {
    steps.push_back(label +
                    (step == LoadStep::kStarted  ? " started "
                     : step == LoadStep::kFailed ? " failed "
                                                 : " committed ") +
                    url);
  }
  void window_closed(const std::string& label) override { closed.push_back(label); }

  // Counts exact matches of the whole recorded line. The record is shared by the suite and never
  // cleared, so each test opens windows under labels of its own to keep its counts apart.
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
  // The loop is made on the first call and kept for all later ones. If the platform has none to
  // give, every wait returns false at once and the waiting test fails.
  static const auto loop = native_platform().event_loop();
  return loop.has_value() && (*loop)->run_until(done, limit);
}

// The web view somewhere inside `widget`.
WebKitWebView* view_in(GtkWidget* widget) {
  // Searches depth first and stops at the first view. The result is borrowed from the widget tree,
  // and null means there is none below this widget.
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  WebKitWebView* found = nullptr;
  for (GList* it = children; it && !found; it = it->next) found = view_in(GTK_WIDGET(it->data));
  // The caller owns the links of this list but not the widgets in it, so only the links are freed.
  g_list_free(children);
  return found;
}

// The widget named `name` inside `widget`.
GtkWidget* named(GtkWidget* widget, const char* name) {
  // A widget that was never given a name answers with its type's name, so the names searched for
  // must differ from GTK type names.
  if (g_strcmp0(gtk_widget_get_name(widget), name) == 0) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* it = children; it && !found; it = it->next) found = named(GTK_WIDGET(it->data), name);
  g_list_free(children);
  return found;
}

// A key press as the display delivers it to `window`.
void press(GtkWidget* window, guint keyval, guint modifiers = 0) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  // gdk_event_free drops the event's reference to its window, so the event needs one of its own;
  // without it the window would lose a reference that belongs to the widget.
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = keyval;
  event->key.state = modifiers;
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  // Shortcut handling may look at the hardware key as well as the keyval, so the first key that
  // yields this keyval is filled in. If the keymap has none, the code stays zero.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n) &&
      n > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  }
  g_free(keys);
  // GTK expects an input event to carry the device it came from, and an event built by hand has
  // none until it is set.
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  gtk_main_do_event(event);
  gdk_event_free(event);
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
  // Runs once for the whole suite: all tests share one backend, one host and one profile
  // directory. A failed assertion here leaves the remaining setup undone.
  static void SetUpTestSuite() {
    const char* path = std::getenv("ZK_GUI_MODULE");
    ASSERT_NE(path, nullptr) << "ZK_GUI_MODULE names no module";
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    // The factory is looked up by its plain symbol name and the cast is unchecked, so the module
    // has to export exactly this name with this signature. The module stays loaded afterwards,
    // since the code behind gui_ lives in it.
    auto create = reinterpret_cast<GuiBackend* (*)()>(dlsym(module, "zk_gui_backend_create"));
    ASSERT_NE(create, nullptr);
    gui_ = create();
    // The process id keeps test processes running side by side out of each other's profile.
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
    // With an error code the removal reports trouble instead of throwing, and a leftover directory
    // does not fail the suite.
    std::error_code ignored;
    std::filesystem::remove_all(profile_, ignored);
  }

  // Makes a window and waits until the backend has answered. The title is always "window " plus
  // the label, which is what find_view is given later. Null comes back when no answer arrived or
  // the answer was an error, so callers assert on the result before using it.
  std::unique_ptr<WindowImpl> open(const std::string& label,
                                   const std::string& address = "zkapp://localhost/") {
    WindowSpec spec;
    spec.label = label;
    spec.title = "window " + label;
    auto page = url::parse(address);
    EXPECT_TRUE(page);
    spec.page = *page;
    // Two layers tell two things apart: the optional says whether the callback has run, the Result
    // inside it whether a window was made. The callback may run during create_window or later from
    // the loop, and the wait covers both.
    std::optional<Result<std::unique_ptr<WindowImpl>>> made;
    gui_->create_window(spec, PageStartScripts{{kReportScript}},
                        [&made](Result<std::unique_ptr<WindowImpl>> r) { made = std::move(r); });
    EXPECT_TRUE(wait_for([&] { return made.has_value(); }, 10s)) << "no window was made";
    if (!made || !*made) return nullptr;
    return std::move(**made);
  }

  static inline GuiBackend* gui_ = nullptr;
  // Static like the backend, because init receives it once and calls reach it from the windows of
  // every test.
  static inline RecordingHost host_;
  static inline std::filesystem::path profile_;
};

TEST_F(GtkBackend, PageStartScriptsRunInTheTopDocumentOnly) {
  auto window = open("frames");
  ASSERT_TRUE(window);
  // The frame's own script sends this message, and a script run at document start would have
  // reported before it. Waiting for it gives the zero count below its meaning; checked earlier, it
  // could pass just because the frame had not loaded.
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
        // The page posts its junk messages in the order 0, 1, 2, so "junk 2" stands for all three.
        // The fetch takes the other route, through the bridge scheme, and is waited for
        // separately. Both kinds of call have thus been dropped by the host before the window
        // goes.
        return host_.count("dropped MESSAGE junk 2") == 1 && host_.count("dropped POST {}") == 1;
      },
      20s))
      << "the page's calls did not all reach the host";
  WebKitWebView* view = find_view("window dropped");
  ASSERT_NE(view, nullptr);
  // Data set on an object goes with its last reference (a weak reference would already
  // fire when the widget is destroyed, whatever still holds it).
  bool finalized = false;
  // The view is watched without taking a reference, which would itself keep it alive.
  g_object_set_data_full(G_OBJECT(view), "zk-test-watch", &finalized,
                         [](gpointer flag) { *static_cast<bool*>(flag) = true; });

  window.reset();
  // The window must be gone as soon as its owner is reset, with no turn of the loop in between.
  // Only the release of the view gets time, as other references to it may end later.
  EXPECT_EQ(find_view("window dropped"), nullptr) << "the window is still on screen";
  EXPECT_TRUE(wait_for([&] { return finalized; }, 10s))
      << "the web view outlived its window: a dropped call kept a reference";
  // If the view is still alive, its data points at a local variable. Stealing the data removes it
  // without running the callback, so a later release cannot write to a flag that no longer exists.
  if (!finalized) g_object_steal_data(G_OBJECT(view), "zk-test-watch");
  // The list of closings is never cleared, so this also relies on no earlier test having closed a
  // window on screen.
  EXPECT_TRUE(host_.closed.empty()) << "a window dropped by its owner reported its closing";
}

TEST_F(GtkBackend, CallsAreLabelledWithTheirOwnWindowAfterAnotherWasDropped) {
  auto first = open("first");
  ASSERT_TRUE(first);
  ASSERT_TRUE(wait_for(
      [] { return host_.count("first MESSAGE junk 2") == 1 && host_.count("first POST {}") == 1; },
      20s))
      << "the first window's calls did not all arrive";
  // The first window has to be gone before the second is made, so that a handler or label left
  // over from it would show up in the second one's calls.
  first.reset();
  auto second = open("second");
  ASSERT_TRUE(second);
  ASSERT_TRUE(wait_for([] { return host_.count("second POST {}") == 1; }, 20s))
      << "the second window's scheme call never arrived with its label";
  // The page posts its messages before it starts the fetch whose arrival was just waited for.
  EXPECT_EQ(host_.count("second MESSAGE junk 2"), 1u);
  // Each first-window call was counted once before the drop, so a count of 2 would mean that a
  // call of the second window carried the old label.
  EXPECT_EQ(host_.count("first POST {}"), 1u) << "a call was put down to the dropped window";
  EXPECT_EQ(host_.count("first MESSAGE junk 2"), 1u);
  // The leading space is what an empty label leaves in a recorded line.
  EXPECT_EQ(host_.count(" POST {}"), 0u) << "a call arrived without its window's label";
}

TEST_F(GtkBackend, ClosingAWindowOnScreenReportsItsLabelOnce) {
  auto window = open("closing");
  ASSERT_TRUE(window);
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(find_view("window closing")));
  // Destroying the toplevel from outside the WindowImpl stands for a close on screen. Unlike a
  // reset by the owner, it has to reach window_closed, and before the call returns, as nothing
  // waits here.
  gtk_widget_destroy(toplevel);
  EXPECT_EQ(host_.closed, std::vector<std::string>{"closing"});
  // The WindowImpl now outlives its widget: letting go of it must neither destroy the widget again
  // nor report a second closing.
  window.reset();  // the host lets go of a closed window afterwards
  EXPECT_EQ(host_.closed, std::vector<std::string>{"closing"});
}

// Ctrl+F opens the find bar with the entry focused; what is typed is searched, the matches
// counted and the first brought into view; Enter goes on (here to the far one); Escape closes
// the bar and gives the page its focus back.
TEST_F(GtkBackend, FindBarCountsTheMatchesAndGoesToThem) {
  auto window = open("find", "zkapp://localhost/find.html");
  ASSERT_TRUE(window);
  ASSERT_TRUE(wait_for([] { return host_.count("find MESSAGE find ready") == 1; }, 20s));
  WebKitWebView* view = find_view("window find");
  ASSERT_NE(view, nullptr);
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWidget* bar = named(toplevel, "zk-find-bar");
  GtkWidget* entry = named(toplevel, "zk-find-entry");
  GtkWidget* count = named(toplevel, "zk-find-count");
  ASSERT_TRUE(bar && entry && count);
  EXPECT_FALSE(gtk_widget_get_visible(bar)) << "the bar shows before Ctrl+F";

  // The key goes to the toplevel and not to the entry, so the window itself has to catch the
  // shortcut while the page has the focus.
  press(toplevel, GDK_KEY_f, GDK_CONTROL_MASK);
  EXPECT_TRUE(gtk_widget_get_visible(bar));
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(toplevel)), entry);
  auto label = [count] { return std::string(gtk_label_get_text(GTK_LABEL(count))); };
  // Setting the text emits the entry's change signal just as typing does. The count is produced by
  // the web process and arrives later, hence the wait.
  gtk_entry_set_text(GTK_ENTRY(entry), "needle");
  // The page spells the word "needle", "Needle" and "NEEDLE", so a count of three also shows that
  // case is ignored.
  EXPECT_TRUE(wait_for([&] { return label() == "3 matches"; }, 10s)) << label();
  // The first two are in view already; Enter twice goes to the third, far below.
  EXPECT_EQ(host_.count("find MESSAGE scrolled far"), 0u);
  // The search itself stands on the first match, so one Enter reaches the second and another the
  // third. The 3000px gap before the third pushes scrollY past 2000, which the page reports as
  // "far".
  press(toplevel, GDK_KEY_Return);
  press(toplevel, GDK_KEY_Return);
  EXPECT_TRUE(wait_for([] { return host_.count("find MESSAGE scrolled far") > 0; }, 10s))
      << "the page was not scrolled to the third match";

  // Going through a search without matches changes the label, so the "3 matches" after it must
  // come from the new search and cannot be left over from the first.
  gtk_entry_set_text(GTK_ENTRY(entry), "haystack");
  EXPECT_TRUE(wait_for([&] { return label() == "No matches"; }, 10s)) << label();
  gtk_entry_set_text(GTK_ENTRY(entry), "Needle");
  EXPECT_TRUE(wait_for([&] { return label() == "3 matches"; }, 10s)) << label();

  press(toplevel, GDK_KEY_Escape);
  EXPECT_FALSE(gtk_widget_get_visible(bar)) << "Escape left the bar open";
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(toplevel)), GTK_WIDGET(view));
  // The emptied label matters further down too: after reopening, "3 matches" can only appear if
  // the search has really run again.
  EXPECT_EQ(label(), "");
  // Opened again, it holds the last search, selected and searched again.
  press(toplevel, GDK_KEY_f, GDK_CONTROL_MASK);
  EXPECT_TRUE(gtk_widget_get_visible(bar));
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "Needle");
  int start = 0;
  int end = 0;
  EXPECT_TRUE(gtk_editable_get_selection_bounds(GTK_EDITABLE(entry), &start, &end));
  // "Needle" has six characters, so the whole text is selected and typing would replace it.
  EXPECT_EQ(end - start, 6);
  EXPECT_TRUE(wait_for([&] { return label() == "3 matches"; }, 10s)) << label();
}

// Spelling is on for the locale's languages (the test runs in the C locale: the package's
// American English), and a misspelt word's context menu offers the dictionary's suggestions.
TEST_F(GtkBackend, AMisspeltWordGetsSuggestionsInTheContextMenu) {
  auto window = open("spelling", "zkapp://localhost/spelling.html");
  ASSERT_TRUE(window);
  ASSERT_TRUE(wait_for([] { return host_.count("spelling MESSAGE spelling ready") == 1; }, 20s));
  WebKitWebView* view = find_view("window spelling");
  ASSERT_NE(view, nullptr);
  WebKitWebContext* context = webkit_web_view_get_context(view);
  EXPECT_TRUE(webkit_web_context_get_spell_checking_enabled(context));
  const gchar* const* languages = webkit_web_context_get_spell_checking_languages(context);
  ASSERT_NE(languages, nullptr);
  ASSERT_NE(languages[0], nullptr) << "no language with a dictionary";
  EXPECT_STREQ(languages[0], "en_US");

  std::vector<std::string> guesses;
  bool menu = false;
  // The signal passes a single pointer, so this bundles the two results for a callback that cannot
  // capture anything.
  struct Seen {
    std::vector<std::string>* guesses;
    bool* menu;
  } seen{&guesses, &menu};
  const gulong handler =
      g_signal_connect(view, "context-menu",
                       G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* m, GdkEvent*,
                                      WebKitHitTestResult*, gpointer data) -> gboolean {
                         auto* s = static_cast<Seen*>(data);
                         // The items belong to the menu, so neither the list nor its elements are
                         // freed here.
                         for (GList* it = webkit_context_menu_get_items(m); it; it = it->next) {
                           auto* item = static_cast<WebKitContextMenuItem*>(it->data);
                           if (webkit_context_menu_item_get_stock_action(item) !=
                               WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS) {
                             continue;
                           }
                           // The engine names a suggestion only through the item's (deprecated)
                           // GtkAction.
                           G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                           GtkAction* action = webkit_context_menu_item_get_action(item);
                           // An item may come without an action, and an action without a label;
                           // such an item adds no suggestion. The flag is set after the loop in
                           // any case, so a menu without suggestions can be told from no menu at
                           // all.
                           const gchar* text = action ? gtk_action_get_label(action) : nullptr;
                           G_GNUC_END_IGNORE_DEPRECATIONS
                           if (text) s->guesses->push_back(text);
                         }
                         *s->menu = true;
                         return TRUE;  // shown to nobody
                       }),
                       &seen);
  // A right click on the word, as the display delivers it.
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(view));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(view));
  // A click is a press followed by a release, so both are sent, each as an event of its own.
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(surface));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    // Coordinates count from the view's top left corner, where the text area starts without border
    // or padding. With 40px letters, x 30 and y 25 fall on the beginning of the word.
    event->button.x = 30;
    event->button.y = 25;
    // Button 3 is the secondary button, the one that asks for a context menu.
    event->button.button = 3;
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  EXPECT_TRUE(wait_for([&] { return menu; }, 10s)) << "no context menu";
  // The handler writes through pointers to locals of this test, so it has to be gone before they
  // are, while the view lives on until the window is dropped.
  g_signal_handler_disconnect(view, handler);
  EXPECT_NE(std::find(guesses.begin(), guesses.end(), "world"), guesses.end())
      << "no suggestion \"world\" for \"wrold\"; suggestions: " << guesses.size();
}

TEST_F(GtkBackend, ALoadsRequestAndFailureReachTheHostWithTheAddressAskedFor) {
  auto window = open("loads");
  ASSERT_TRUE(window);
  // A start script's message proves that the first page is running, so the navigation below does
  // not cut off a load that is still to begin.
  ASSERT_TRUE(wait_for([] { return host_.count("loads MESSAGE start top=true") > 0; }, 20s))
      << "the first page never ran";
  // A page the local origin does not have: the load fails.
  const std::string down = "zkapp://localhost/missing?x=1";
  // Drops the first page's steps, so that front() below is the first step of this navigation.
  host_.steps.clear();
  ASSERT_TRUE(window->navigate(down));
  // The expected line holds the full address with its query, although serve_local has to be given
  // the bare path /missing to refuse it.
  ASSERT_TRUE(wait_for(
      [&] {
        return std::find(host_.steps.begin(), host_.steps.end(), "loads failed " + down) !=
               host_.steps.end();
      },
      20s))
      << "no failure reported; steps: " << ::testing::PrintToString(host_.steps);
  EXPECT_EQ(host_.steps.front(), "loads started " + down);
  // A failed load may be signalled by the engine in more than one way, but the host must hear of
  // it once.
  EXPECT_EQ(std::count(host_.steps.begin(), host_.steps.end(), "loads failed " + down), 1);
}

}  // namespace
}  // namespace zk::host
