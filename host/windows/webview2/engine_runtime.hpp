#pragma once
// Finding and loading the web engine's runtime: an explicit runtime folder named by the
// environment variable WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, else the runtime installed for
// the machine or the user (its folder is in the registry). The engine library stays loaded
// for the rest of the process.
#include <optional>
#include <string>
#include <string_view>

#include "engine_abi.hpp"

namespace zk::host::webview2 {

struct EngineRuntime {
  abi::CreateEnvironmentFunction create_environment = nullptr;
  abi::RuntimeType type = abi::RuntimeType::kInstalled;
  std::string version;  // "major.minor.build.patch"
};

// The usable runtime, or nothing when none is installed, the one found is older than custom
// schemes need, or its library cannot be loaded.
std::optional<EngineRuntime> load_engine_runtime();

// The build (third component) of a runtime version such as "120.0.2210.91"; nothing when the
// text is not four dot-separated decimal numbers.
std::optional<int> runtime_build(std::string_view version);

}  // namespace zk::host::webview2
