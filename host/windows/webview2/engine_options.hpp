#pragma once
// The options the host gives the web engine when it creates the environment: the host's own
// implementation of the options object, with the custom scheme registrations.
#include <string>
#include <vector>

#include "engine_abi.hpp"
#include "win32.hpp"

namespace zk::host::webview2 {

// A scheme the engine hands to WebResourceRequested instead of loading it itself.
struct CustomScheme {
  std::wstring name;
  bool treat_as_secure = true;
  std::vector<std::wstring> allowed_origins;  // origins that may request it ("*": any)
  bool has_authority = true;                  // "<scheme>://host/path" rather than "<scheme>:path"
};

// The oldest runtime the host works with, in the engine's browser-version form (the form of
// the environment's BrowserVersionString; the engine reads only the version part): the first
// runtime with custom scheme registrations, build 1587. The documented default of the option is
// the runtime that matches the interface declarations an application was built with; this host
// declares its own interfaces and implements the options object itself, so it names that
// runtime itself. An SDK's version ("1.0.1587.40") is not a browser version and never goes here.
inline constexpr wchar_t kTargetBrowserVersion[] = L"110.0.1587.40";

// An options object (reachable as EnvironmentOptions and, through QueryInterface,
// EnvironmentOptions4) carrying `schemes`; no extra browser arguments, no language, no
// single sign-on.
win32::ComPtr<abi::EnvironmentOptions> make_environment_options(std::vector<CustomScheme> schemes);

}  // namespace zk::host::webview2
