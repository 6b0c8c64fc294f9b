// The Linux platform record: the local origin on the application's own scheme, folders after
// the XDG base directory conventions, and the backend's services.
#include <cstdlib>
#include <filesystem>

#include "base/glob.hpp"
#include "host/native_parts.hpp"
#include "single_instance_linux.hpp"

namespace zk::host {

namespace {

// $VAR when set to an absolute path, else $HOME + fallback, as the XDG conventions say.
Result<std::string> xdg_dir(const char* var, const char* fallback) {
  if (const char* v = std::getenv(var); v && v[0] == '/') return std::string(v);
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return fail(std::string("neither ") + var + " nor HOME is set");
  return std::string(home) + "/" + fallback;
}

Result<std::string> known_folder(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::kHome: {
      const char* home = std::getenv("HOME");
      if (!home) return fail("HOME is not set");
      return std::string(home);
    }
    case KnownFolder::kTemp:
      return std::filesystem::temp_directory_path().string();
    case KnownFolder::kData:
    case KnownFolder::kLocalData:
      return xdg_dir("XDG_DATA_HOME", ".local/share");
    case KnownFolder::kConfig:
      return xdg_dir("XDG_CONFIG_HOME", ".config");
    case KnownFolder::kCache:
      return xdg_dir("XDG_CACHE_HOME", ".cache");
  }
  return fail("unknown folder");
}

Result<void> use_private_engine_runtime(const std::string& folder) {
  // The web engine is a system package on Linux; there is no private runtime to point at.
  return fail("a private web engine runtime folder (\"" + folder + "\") is not supported on Linux");
}

}  // namespace

Platform native::platform_facts() {
  Platform platform;
  platform.origin = {.local_scheme = "zkapp",
                     .local_host = "localhost",
                     .local_scheme_is_web = false,
                     .bridge_scheme = "ipc",
                     .bridge_url = "ipc://localhost/",
                     .message_channel = "zkipc"};
  platform.path_separator = '/';
  platform.known_folder = known_folder;
  platform.path_pattern_matches = glob::match_posix_path;
  platform.use_private_engine_runtime = use_private_engine_runtime;
  return platform;
}

}  // namespace zk::host
