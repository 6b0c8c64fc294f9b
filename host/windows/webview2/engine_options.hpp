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

// The runtime version the host is written for (the first one with custom schemes).
inline constexpr wchar_t kTargetBrowserVersion[] = L"1.0.1587.40";

// An options object (reachable as EnvironmentOptions and, through QueryInterface,
// EnvironmentOptions4) carrying `schemes`; no extra browser arguments, no language, no
// single sign-on.
win32::ComPtr<abi::EnvironmentOptions> make_environment_options(std::vector<CustomScheme> schemes);

}  // namespace zk::host::webview2
