// The WebView2 window host's own parts that need no engine: the objects it hands to the
// engine, the runtime's version rule and the decisions about requests and responses.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "webview2/com_object.hpp"
#include "webview2/engine_options.hpp"
#include "webview2/engine_runtime.hpp"
#include "webview2/page_notices_win32.hpp"
#include "webview2/page_zoom.hpp"
#include "webview2/permissions.hpp"
#include "webview2/web_requests.hpp"
#include "webview2/window_frame.hpp"

namespace zk::host::webview2 {
namespace {

using win32::ComPtr;

// Calls the host's COM objects and decision functions directly, with no browser engine started.
// Rules with many cases, such as request targets or permission answers, are tables run through one
// function, and a failure names the row by its input. The zoom and permission tests write real
// files in the temporary folder, named by process id, and remove them at the end. Two tests create
// bare STATIC windows because the code under test needs a live handle. Callbacks given to handlers
// and notices hold references to locals, so those locals are declared first and outlive them.
TEST(WebView2Objects, HandlerAnswersItsInterfacesAndLivesWhileReferenced) {
  // This shared pointer is a probe for the handler's lifetime. The count is 1 here and 2 once the
  // lambda's copy lives inside the handler, so a drop back to 1 shows that the handler destroyed
  // its callable.
  auto captured = std::make_shared<int>(0);
  std::vector<HRESULT> seen;
  auto handler = make_handler<abi::AddScriptCompletedHandler>(
      [captured, &seen](HRESULT result, LPCWSTR) -> HRESULT {
        seen.push_back(result);
        // An unusual result rather than S_OK, so that Invoke must pass on what the callable
        // returned and not a fixed success.
        return E_ABORT;
      });
  EXPECT_EQ(captured.use_count(), 2);
  // A plain pointer that owns no reference. The Release calls made through it below give back the
  // two references that QueryInterface added, never the one held by handler.
  abi::AddScriptCompletedHandler* self = handler.get();
  EXPECT_EQ(self->Invoke(E_FAIL, L"id"), E_ABORT);
  EXPECT_EQ(seen, std::vector<HRESULT>{E_FAIL});

  void* unknown = nullptr;
  void* own = nullptr;
  // Starts as a non-null value so the null seen after the failed query proves that QueryInterface
  // cleared it. COM requires this on failure, since callers may test the pointer and not the
  // result.
  void* other = reinterpret_cast<void*>(1);
  ASSERT_EQ(self->QueryInterface(IID_IUnknown, &unknown), S_OK);
  ASSERT_EQ(self->QueryInterface(abi::AddScriptCompletedHandler::iid, &own), S_OK);
  EXPECT_EQ(unknown, self);
  EXPECT_EQ(own, self);
  EXPECT_EQ(self->QueryInterface(abi::ExecuteScriptCompletedHandler::iid, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  // With nowhere to put the answer, the call must fail with E_POINTER and add no reference; an
  // added one would make the counts below 3 and 2.
  EXPECT_EQ(self->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  // Three references now: the owner's and the two answers'.
  EXPECT_EQ(self->Release(), 2u);
  EXPECT_EQ(self->Release(), 1u);
  // The reference in handler is the last one left, so the callable and its copy of captured must
  // still be alive.
  EXPECT_EQ(captured.use_count(), 2);
  handler.reset();
  EXPECT_EQ(captured.use_count(), 1) << "the last release did not free the handler";
}

TEST(WebView2Objects, HandlerTurnsAnExceptionIntoAFailure) {
  // A C++ exception must not leave a COM method, because the caller on the other side cannot catch
  // it. Invoke therefore has to turn the throw into an HRESULT.
  auto handler = make_handler<abi::ExecuteScriptCompletedHandler>(
      [](HRESULT, LPCWSTR) -> HRESULT { throw std::runtime_error("x"); });
  EXPECT_EQ(handler->Invoke(S_OK, L"null"), E_FAIL);
}

TEST(WebView2Objects, EnvironmentOptionsCarryTheSchemesAndOneIdentity) {
  auto options = make_environment_options({CustomScheme{L"ipc", true, {L"*"}, true}});
  ComPtr<abi::EnvironmentOptions4> options4;
  ASSERT_EQ(options->QueryInterface(abi::EnvironmentOptions4::iid,
                                    reinterpret_cast<void**>(options4.out())),
            S_OK);
  // COM identity rule: asking any interface of one object for IUnknown must give the same pointer.
  // An object with several interfaces can hold several IUnknown bases, so it has to settle on one
  // of them.
  void* from_options = nullptr;
  void* from_options4 = nullptr;
  ASSERT_EQ(options->QueryInterface(IID_IUnknown, &from_options), S_OK);
  ASSERT_EQ(options4->QueryInterface(IID_IUnknown, &from_options4), S_OK);
  EXPECT_EQ(from_options, from_options4) << "IUnknown differs between the interfaces";
  // Both answers are raw pointers that carry a reference each. Without these two calls the options
  // object would never reach zero and would leak.
  static_cast<IUnknown*>(from_options)->Release();
  static_cast<IUnknown*>(from_options4)->Release();

  LPWSTR target = nullptr;
  ASSERT_EQ(options->get_TargetCompatibleBrowserVersion(&target), S_OK);
  EXPECT_EQ(take_text(target), "110.0.1587.40");
  LPWSTR arguments = nullptr;
  ASSERT_EQ(options->get_AdditionalBrowserArguments(&arguments), S_OK);
  EXPECT_EQ(take_text(arguments), "");

  UINT32 count = 0;
  abi::CustomSchemeRegistration** list = nullptr;
  ASSERT_EQ(options4->GetCustomSchemeRegistrations(&count, &list), S_OK);
  ASSERT_EQ(count, 1u);
  // The scheme is taken out of the array before the array's memory is freed. The two are separate
  // allocations, so the scheme stays usable through its ComPtr afterwards.
  ComPtr<abi::CustomSchemeRegistration> scheme(list[0]);
  ::CoTaskMemFree(list);
  LPWSTR name = nullptr;
  ASSERT_EQ(scheme->get_SchemeName(&name), S_OK);
  EXPECT_EQ(take_text(name), "ipc");
  // Both flags start FALSE and the getters' results are not checked, so a TRUE below can only have
  // been written by the getters.
  BOOL secure = FALSE;
  BOOL authority = FALSE;
  scheme->get_TreatAsSecure(&secure);
  scheme->get_HasAuthorityComponent(&authority);
  EXPECT_TRUE(secure);
  EXPECT_TRUE(authority);
  UINT32 origins_count = 0;
  LPWSTR* origins = nullptr;
  ASSERT_EQ(scheme->GetAllowedOrigins(&origins_count, &origins), S_OK);
  ASSERT_EQ(origins_count, 1u);
  // The string pointer is read from the array, so it must be taken before the array itself is
  // freed.
  EXPECT_EQ(take_text(origins[0]), "*");
  ::CoTaskMemFree(origins);
}

TEST(WebView2Runtime, BuildIsTheThirdOfFourNumbers) {
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"120.0.2210.91", 2210},
      {"110.0.1587.0", 1587},
      {"0.0.0.0", 0},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1..3.4", std::nullopt},
      {"", std::nullopt},
      {"a.b.c.d", std::nullopt},
      {"+1.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"1.2.99999999999.4", std::nullopt},
  };
  for (const auto& [text, build] : cases) EXPECT_EQ(runtime_build(text), build) << text;
}

TEST(WebView2Requests, OnlyTheBridgeSchemeAndTheLocalHostAreAnswered) {
  // Scheme and host are compared without regard to case, and the host must match whole: a longer
  // name that starts with it, a subdomain, or the name inside a query is not local. The port
  // counts as well: 443 is https's default and passes, while 80 is the default of http only, so
  // https on port 80 is refused.
  const std::vector<std::pair<std::string, RequestTarget>> cases = {
      {"ipc://localhost/plugin%3Awindow%7Ctitle", RequestTarget::kBridge},
      {"IPC://localhost/x", RequestTarget::kBridge},
      {"https://zelkora.localhost/", RequestTarget::kLocal},
      {"http://zelkora.localhost/index.html", RequestTarget::kLocal},
      {"https://zelkora.localhost:443/", RequestTarget::kLocal},  // the default port
      {"https://ZELKORA.localhost/a", RequestTarget::kLocal},
      // The local hosts on another port or scheme: answered with a refusal, never the network.
      {"http://zelkora.localhost:8080/index.html", RequestTarget::kRefused},
      {"https://zelkora.localhost:80/", RequestTarget::kRefused},
      {"wss://zelkora.localhost/", RequestTarget::kRefused},
      {"https://ipc.localhost/", RequestTarget::kRefused},
      {"http://ipc.localhost:9/", RequestTarget::kRefused},
      {"https://zelkora.localhost.example.com/", RequestTarget::kNone},
      {"https://example.com/?zelkora.localhost", RequestTarget::kNone},
      {"https://sub.zelkora.localhost/", RequestTarget::kNone},
      {"ipcx://localhost/", RequestTarget::kNone},
      {"not a url", RequestTarget::kNone},
  };
  for (const auto& [uri, target] : cases) {
    EXPECT_EQ(request_target(uri, "ipc", "zelkora.localhost"), target) << uri;
  }
}

TEST(WebView2Requests, ResponseHeadersAreSingleLines) {
  // The content type given as the argument wins, so the list's own "content-type" is dropped
  // whatever its case. A header with a line break in its name or value is left out whole, since a
  // CR LF inside it would start a new header. Lines are joined by CR LF with none after the last.
  EXPECT_EQ(response_header_lines("text/html", {{"Content-Security-Policy", "default-src 'self'"},
                                                {"content-type", "text/plain"},
                                                {"X-Split", "a\r\nSet-Cookie: b"},
                                                {"X\nName", "c"}}),
            L"Content-Type: text/html\r\nContent-Security-Policy: default-src 'self'");
  // An empty content type writes no Content-Type line at all, not one with an empty value.
  EXPECT_EQ(response_header_lines("", {{"Zk-Response", "ok"}}), L"Zk-Response: ok");
}

// ---- permissions, zoom and scaling ----------------------------------------------------------

// How the end of a navigation maps to the notices' kinds of failure (and their detail on the
// error stream); a cancelled load or one that brought its page is no failure.
TEST(WebView2Notices, EachNavigationFailureHasItsKind) {
  using abi::WebErrorStatus;
  using notices::LoadFailure;
  // An empty kind means that the navigation counts as no failure; reason is then not compared.
  struct Case {
    bool success;
    WebErrorStatus status;
    int http_status;
    std::optional<LoadFailure> kind;
    std::string reason;
  };
  // The HTTP status can outweigh the success flag: 502 is a failure even when success is true,
  // while a 404 that brought its page is none. A status outside the known names, such as 99, falls
  // back to kOther with the number in its text.
  const std::vector<Case> cases = {
      {true, WebErrorStatus::kUnknown, 200, std::nullopt, ""},
      {false, WebErrorStatus::kOperationCanceled, 0, std::nullopt, ""},
      {true, WebErrorStatus::kUnknown, 404, std::nullopt, ""},
      {false, WebErrorStatus::kHostNameNotResolved, 0, LoadFailure::kAddressNotFound,
       "address not found: host name not resolved"},
      {false, WebErrorStatus::kCannotConnect, 0, LoadFailure::kUnreachable,
       "unreachable: cannot connect"},
      {false, WebErrorStatus::kServerUnreachable, 0, LoadFailure::kUnreachable,
       "unreachable: server unreachable"},
      {false, WebErrorStatus::kDisconnected, 0, LoadFailure::kUnreachable,
       "unreachable: internet connection lost"},
      {false, WebErrorStatus::kTimeout, 0, LoadFailure::kTimedOut,
       "timed out: connection timed out"},
      {false, WebErrorStatus::kConnectionReset, 0, LoadFailure::kConnectionCutOff,
       "connection cut off: connection reset"},
      {false, WebErrorStatus::kConnectionAborted, 0, LoadFailure::kConnectionCutOff,
       "connection cut off: connection aborted"},
      {false, WebErrorStatus::kCertificateExpired, 0, LoadFailure::kCertificate,
       "the certificate is not trusted"},
      {false, WebErrorStatus::kCertificateIsInvalid, 0, LoadFailure::kCertificate,
       "the certificate is not trusted"},
      {false, WebErrorStatus::kRedirectFailed, 0, LoadFailure::kOther,
       "load failed: redirect failed"},
      {false, static_cast<WebErrorStatus>(99), 0, LoadFailure::kOther, "load failed: web error 99"},
      // A failing server's answer, whether or not the engine calls the load a success.
      {true, WebErrorStatus::kUnknown, 502, LoadFailure::kServerError, "the server answered 502"},
      {false, WebErrorStatus::kUnknown, 504, LoadFailure::kServerError, "the server answered 504"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    SCOPED_TRACE(c.http_status);
    const auto failed = navigation_failure(c.success, c.status, c.http_status);
    // Must stop the test on a mismatch, because the lines below dereference both optionals. After
    // it, an empty failed means that c.kind is empty too, and the row is done.
    ASSERT_EQ(failed.has_value(), c.kind.has_value());
    if (!failed) continue;
    EXPECT_EQ(failed->kind, *c.kind);
    EXPECT_EQ(notices::failure_reason(*failed), c.reason);
  }
}

// When the network changes, a failed load waiting for its next attempt is tried at once; with
// nothing waiting, nothing is loaded.
TEST(WebView2Notices, ANetworkChangeTriesTheFailedLoadAtOnce) {
  // A message-only window: a real handle for attach that is never shown and needs no desktop
  // space.
  win32::UniqueWindow window(
      ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr));
  ASSERT_TRUE(window);
  std::vector<std::string> loads;
  NoticeActions actions;
  // Records the address instead of loading it. The lambda refers to loads, which is declared
  // before notices and so outlives it.
  actions.navigate = [&](const std::string& url) { loads.push_back(url); };
  // The test neither waits out these 30 seconds nor pumps messages, so the loads recorded below
  // come straight from the calls made here.
  WindowNotices notices("https://zelkora.localhost", std::chrono::seconds(30), std::move(actions));
  notices.attach(window.get());
  const std::string page = "https://dashboard.zelkora.com/orders";

  notices.network_changed();
  EXPECT_TRUE(loads.empty());

  // The start gives the address and the id 1; the completion carries only the id. The start must
  // therefore come first, or there would be no address to try again.
  notices.navigation_starting(page, 1, false);
  notices.navigation_completed(1, false, abi::WebErrorStatus::kDisconnected, 0);
  // The failure itself causes one load, of a page on the local host; the failed page is not loaded
  // again yet.
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_TRUE(loads[0].starts_with("https://zelkora.localhost/")) << loads[0];
  notices.network_changed();
  // The first entry is compared with itself, so this checks that exactly one load was added and
  // that it is the address remembered from the start.
  EXPECT_EQ(loads, (std::vector<std::string>{loads[0], page}));
  // That attempt is on its way: a further change loads nothing more.
  notices.network_changed();
  EXPECT_EQ(loads.size(), 2u);
  notices.attach(nullptr);
}

TEST(WebView2Permissions, OnlyTheShownDashboardPagesNotificationsAreAsked) {
  constexpr std::string_view kLocal = "zelkora.localhost";
  const std::string page = "https://dashboard.zelkora.com/orders?x=1";
  // requester is the address that asks, document the page shown in the window. Only a notification
  // request whose requester has the document's https origin, outside the local host, leads to a
  // question.
  struct Case {
    abi::PermissionKind kind;
    std::string requester;
    std::string document;
    PermissionAnswer answer;
  };
  // Origins are compared, not texts: a missing slash, a path or the default port 443 still match
  // the page, while 8443 does not. The plain http, local host and about:blank rows have equal
  // requester and document, so it is another rule than the origin match that refuses them.
  const Case cases[] = {
      {abi::PermissionKind::kNotifications, "https://dashboard.zelkora.com/", page,
       PermissionAnswer::kAsk},
      {abi::PermissionKind::kNotifications, "https://dashboard.zelkora.com", page,
       PermissionAnswer::kAsk},
      {abi::PermissionKind::kNotifications, "https://dashboard.zelkora.com:443/a", page,
       PermissionAnswer::kAsk},
      // Another site's frame, another port, plain http, the host's own pages, no page.
      {abi::PermissionKind::kNotifications, "https://ads.example.net/", page,
       PermissionAnswer::kRefuse},
      {abi::PermissionKind::kNotifications, "https://dashboard.zelkora.com:8443/", page,
       PermissionAnswer::kRefuse},
      {abi::PermissionKind::kNotifications, "http://dashboard.zelkora.com/",
       "http://dashboard.zelkora.com/", PermissionAnswer::kRefuse},
      {abi::PermissionKind::kNotifications, "https://zelkora.localhost/",
       "https://zelkora.localhost/", PermissionAnswer::kRefuse},
      {abi::PermissionKind::kNotifications, "", page, PermissionAnswer::kRefuse},
      {abi::PermissionKind::kNotifications, "about:blank", "about:blank",
       PermissionAnswer::kRefuse},
      // Every other kind, from the dashboard page itself.
      {abi::PermissionKind::kCamera, page, page, PermissionAnswer::kRefuse},
      {abi::PermissionKind::kMicrophone, page, page, PermissionAnswer::kRefuse},
      {abi::PermissionKind::kGeolocation, page, page, PermissionAnswer::kRefuse},
      {abi::PermissionKind::kClipboardRead, page, page, PermissionAnswer::kRefuse},
      {abi::PermissionKind::kOtherSensors, page, page, PermissionAnswer::kRefuse},
      {abi::PermissionKind::kUnknown, page, page, PermissionAnswer::kRefuse},
      {static_cast<abi::PermissionKind>(12), page, page, PermissionAnswer::kRefuse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + " " + c.requester + " on " +
                 c.document);
    EXPECT_EQ(permission_answer(c.kind, c.requester, c.document, kLocal), c.answer);
  }
}

// Returns a path that does not exist yet: a leftover of an earlier process with the same id is
// removed, and the error code keeps a failed removal from throwing. The callers' first read thus
// meets a missing file.
std::string temporary_file(const char* name) {
  const auto path = std::filesystem::temp_directory_path() /
                    (std::string(name) + "-" + std::to_string(::GetCurrentProcessId()));
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return path.string();
}

TEST(WebView2Permissions, AnswersAreKeptPerOriginAndForeignFilesGiveNone) {
  const std::string file = temporary_file("zk-permissions");
  EXPECT_EQ(kept_notification_answer(file, "https://a.example"), std::nullopt);
  keep_notification_answer(file, "https://a.example", true);
  // Adding a second origin must keep the first one's answer, which is read back after this call.
  // Keeping an answer for a known origin again replaces the old one.
  keep_notification_answer(file, "https://b.example", false);
  EXPECT_EQ(kept_notification_answer(file, "https://a.example"), std::optional<bool>(true));
  EXPECT_EQ(kept_notification_answer(file, "https://b.example"), std::optional<bool>(false));
  EXPECT_EQ(kept_notification_answer(file, "https://c.example"), std::nullopt);
  keep_notification_answer(file, "https://a.example", false);
  EXPECT_EQ(kept_notification_answer(file, "https://a.example"), std::optional<bool>(false));
  for (const char* foreign : {"", "[]", "{\"notifications\": [true]}",
                              "{\"notifications\": {\"https://a.example\": \"yes\"}}"}) {
    SCOPED_TRACE(foreign);
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the next line reads it.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << foreign;
    EXPECT_EQ(kept_notification_answer(file, "https://a.example"), std::nullopt);
  }
  std::filesystem::remove(file);
}

TEST(WebView2Zoom, TheKeptFactorComesBackAndUnusableFilesGiveNone) {
  const std::string file = temporary_file("zk-zoom");
  EXPECT_EQ(load_zoom(file), std::nullopt);
  // 0.25 and 5.0 are accepted, while 0.2 and 5.5 below are not. The comparison is exact, so a
  // factor like 1.1, which has no exact binary form, must be written with enough digits to read
  // back as the same double.
  for (double factor : {0.25, 0.5, 1.0, 1.1, 1.25, 3.0, 5.0}) {
    ASSERT_TRUE(save_zoom(file, factor));
    EXPECT_EQ(load_zoom(file), std::optional<double>(factor));
  }
  // The file must hold one number and nothing more than a single line end, so "1.25 2" and "1.25"
  // with two line ends fail. "inf" and "nan" can parse as doubles, so they must be turned away by
  // value.
  for (const char* unusable :
       {"", "\n", "1.25 2", "1.25\n\n", "abc", "0.2\n", "5.5\n", "inf\n", "nan\n", "-1\n"}) {
    SCOPED_TRACE(unusable);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << unusable;
    EXPECT_EQ(load_zoom(file), std::nullopt);
  }
  std::filesystem::remove(file);
}

// The window's logical sizes at each scale: the client area grows with the scale and the frame
// is added on top of it; at this prefix's own scale the window's client area comes out exact.
TEST(WindowFrame, LogicalSizesScaleWithTheMonitor) {
  // Has a full caption and sizing frame but no WS_VISIBLE, so there is a real frame to measure
  // without anything appearing on the screen.
  HWND window = ::CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                  nullptr, ::GetModuleHandleW(nullptr), nullptr);
  ASSERT_TRUE(window);
  for (UINT dpi : {96u, 120u, 144u, 168u, 192u}) {
    SCOPED_TRACE(dpi);
    // A client area of 0 x 0 leaves only the frame at this DPI. Subtracting it below gives the
    // client part alone, whatever frame widths the system uses.
    const SIZE frame = outer_size_for_client(window, 0, 0, dpi);
    EXPECT_GT(frame.cx, 0);
    EXPECT_GT(frame.cy, 0);
    for (auto [width, height] : {std::pair{1200.0, 800.0}, std::pair{880.0, 600.0}}) {
      const SIZE outer = outer_size_for_client(window, width, height, dpi);
      // 96 DPI is 100 %. At 120 DPI, a width of 1200 gives 1200 * 120 / 96 = 1500 pixels.
      EXPECT_EQ(outer.cx - frame.cx, std::lround(width * dpi / 96.0));
      EXPECT_EQ(outer.cy - frame.cy, std::lround(height * dpi / 96.0));
    }
  }
  // 150 %: 1800 x 1200 and 1320 x 900 physical pixels of client area.
  EXPECT_EQ(outer_size_for_client(window, 1200, 800, 144).cx -
                outer_size_for_client(window, 0, 0, 144).cx,
            1800);
  EXPECT_EQ(
      outer_size_for_client(window, 880, 600, 144).cy - outer_size_for_client(window, 0, 0, 144).cy,
      900);
  // The system draws this window's frame for its own DPI, so only at that DPI can the computed
  // outer size be compared with a real client area.
  const UINT live = window_dpi(window);
  const SIZE outer = outer_size_for_client(window, 880, 600, live);
  ::SetWindowPos(window, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER);
  RECT client{};
  ::GetClientRect(window, &client);
  // A client rectangle starts at 0,0, so right and bottom are its width and height.
  EXPECT_EQ(client.right, std::lround(880.0 * live / 96.0));
  EXPECT_EQ(client.bottom, std::lround(600.0 * live / 96.0));
  ::DestroyWindow(window);
}

}  // namespace
}  // namespace zk::host::webview2
