// The WebView2 window host's own parts that need no engine: the objects it hands to the
// engine, the runtime's version rule and the decisions about requests and responses.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "webview2/com_object.hpp"
#include "webview2/engine_options.hpp"
#include "webview2/engine_runtime.hpp"
#include "webview2/web_requests.hpp"

namespace zk::host::webview2 {
namespace {

using win32::ComPtr;

TEST(WebView2Objects, HandlerAnswersItsInterfacesAndLivesWhileReferenced) {
  auto captured = std::make_shared<int>(0);
  std::vector<HRESULT> seen;
  auto handler = make_handler<abi::AddScriptCompletedHandler>(
      [captured, &seen](HRESULT result, LPCWSTR) -> HRESULT {
        seen.push_back(result);
        return E_ABORT;
      });
  EXPECT_EQ(captured.use_count(), 2);
  abi::AddScriptCompletedHandler* self = handler.get();
  EXPECT_EQ(self->table->Invoke(self, E_FAIL, L"id"), E_ABORT);
  EXPECT_EQ(seen, std::vector<HRESULT>{E_FAIL});

  void* unknown = nullptr;
  void* own = nullptr;
  void* other = reinterpret_cast<void*>(1);
  ASSERT_EQ(self->QueryInterface(IID_IUnknown, &unknown), S_OK);
  ASSERT_EQ(self->QueryInterface(abi::AddScriptCompletedHandler::iid, &own), S_OK);
  EXPECT_EQ(unknown, self);
  EXPECT_EQ(own, self);
  EXPECT_EQ(self->QueryInterface(abi::ExecuteScriptCompletedHandler::iid, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(self->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  // Three references now: the owner's and the two answers'.
  EXPECT_EQ(self->Release(), 2u);
  EXPECT_EQ(self->Release(), 1u);
  EXPECT_EQ(captured.use_count(), 2);
  handler.reset();
  EXPECT_EQ(captured.use_count(), 1) << "the last release did not free the handler";
}

TEST(WebView2Objects, HandlerTurnsAnExceptionIntoAFailure) {
  auto handler = make_handler<abi::ExecuteScriptCompletedHandler>(
      [](HRESULT, LPCWSTR) -> HRESULT { throw std::runtime_error("x"); });
  EXPECT_EQ(handler->table->Invoke(handler.get(), S_OK, L"null"), E_FAIL);
}

TEST(WebView2Objects, EnvironmentOptionsCarryTheSchemesAndOneIdentity) {
  auto options = make_environment_options({CustomScheme{L"ipc", true, {L"*"}, true}});
  ComPtr<abi::EnvironmentOptions4> options4;
  ASSERT_EQ(options->QueryInterface(abi::EnvironmentOptions4::iid,
                                    reinterpret_cast<void**>(options4.out())),
            S_OK);
  void* from_options = nullptr;
  void* from_options4 = nullptr;
  ASSERT_EQ(options->QueryInterface(IID_IUnknown, &from_options), S_OK);
  ASSERT_EQ(options4->QueryInterface(IID_IUnknown, &from_options4), S_OK);
  EXPECT_EQ(from_options, from_options4) << "IUnknown differs between the interfaces";
  static_cast<IUnknown*>(from_options)->Release();
  static_cast<IUnknown*>(from_options4)->Release();

  LPWSTR target = nullptr;
  ASSERT_EQ(options->table->get_TargetCompatibleBrowserVersion(options.get(), &target), S_OK);
  EXPECT_EQ(take_text(target), "1.0.1587.40");
  LPWSTR arguments = nullptr;
  ASSERT_EQ(options->table->get_AdditionalBrowserArguments(options.get(), &arguments), S_OK);
  EXPECT_EQ(take_text(arguments), "");

  UINT32 count = 0;
  abi::CustomSchemeRegistration** list = nullptr;
  ASSERT_EQ(options4->table->GetCustomSchemeRegistrations(options4.get(), &count, &list), S_OK);
  ASSERT_EQ(count, 1u);
  ComPtr<abi::CustomSchemeRegistration> scheme(list[0]);
  ::CoTaskMemFree(list);
  LPWSTR name = nullptr;
  ASSERT_EQ(scheme->table->get_SchemeName(scheme.get(), &name), S_OK);
  EXPECT_EQ(take_text(name), "ipc");
  BOOL secure = FALSE;
  BOOL authority = FALSE;
  scheme->table->get_TreatAsSecure(scheme.get(), &secure);
  scheme->table->get_HasAuthorityComponent(scheme.get(), &authority);
  EXPECT_TRUE(secure);
  EXPECT_TRUE(authority);
  UINT32 origins_count = 0;
  LPWSTR* origins = nullptr;
  ASSERT_EQ(scheme->table->GetAllowedOrigins(scheme.get(), &origins_count, &origins), S_OK);
  ASSERT_EQ(origins_count, 1u);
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
  EXPECT_EQ(response_header_lines("text/html", {{"Content-Security-Policy", "default-src 'self'"},
                                                {"content-type", "text/plain"},
                                                {"X-Split", "a\r\nSet-Cookie: b"},
                                                {"X\nName", "c"}}),
            L"Content-Type: text/html\r\nContent-Security-Policy: default-src 'self'");
  EXPECT_EQ(response_header_lines("", {{"Zk-Response", "ok"}}), L"Zk-Response: ok");
}

}  // namespace
}  // namespace zk::host::webview2
