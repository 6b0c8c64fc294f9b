// Linux facts of the host: folders after the XDG base directory conventions.
#include <cstdlib>
#include <filesystem>

#include "base/glob.hpp"
#include "platform.hpp"

namespace zk::host::platform {

const std::string_view kLocalScheme = "zkapp";
const std::string_view kBridgeScheme = "ipc";
const std::string_view kLocalHost = "localhost";
const std::string_view kBridgeUrl = "ipc://localhost/";
const std::string_view kMessageChannel = "zkipc";

const access::LocalOriginRules& local_origin_rules() {
  static const access::LocalOriginRules rules = access::LocalOriginRules::linux_rules();
  return rules;
}

namespace {
// $VAR when set to an absolute path, else $HOME + fallback, as the XDG conventions say.
Result<std::string> xdg_dir(const char* var, const char* fallback) {
  if (const char* v = std::getenv(var); v && v[0] == '/') return std::string(v);
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return fail(std::string("neither ") + var + " nor HOME is set");
  return std::string(home) + "/" + fallback;
}
}  // namespace

Result<ProfileDirs> profile_dirs(const std::string& identifier) {
  auto data = xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!data) return std::unexpected(data.error());
  auto cache = xdg_dir("XDG_CACHE_HOME", ".cache");
  if (!cache) return std::unexpected(cache.error());
  return ProfileDirs{*data + "/" + identifier, *cache + "/" + identifier};
}

Result<std::string> known_directory(const std::string& name, const std::string& identifier) {
  auto under = [&](const char* var, const char* fallback, bool own) -> Result<std::string> {
    auto dir = xdg_dir(var, fallback);
    if (!dir) return dir;
    return own ? *dir + "/" + identifier : *dir;
  };
  if (name == "Home") {
    const char* home = std::getenv("HOME");
    if (!home) return fail("HOME is not set");
    return std::string(home);
  }
  if (name == "Temp") return std::filesystem::temp_directory_path().string();
  if (name == "AppData" || name == "AppLocalData")
    return under("XDG_DATA_HOME", ".local/share", true);
  if (name == "AppConfig") return under("XDG_CONFIG_HOME", ".config", true);
  if (name == "AppCache") return under("XDG_CACHE_HOME", ".cache", true);
  if (name == "Data" || name == "LocalData") return under("XDG_DATA_HOME", ".local/share", false);
  if (name == "Config") return under("XDG_CONFIG_HOME", ".config", false);
  if (name == "Cache") return under("XDG_CACHE_HOME", ".cache", false);
  return fail("unknown directory \"" + name + "\"");
}

bool path_pattern_matches(std::string_view pattern, std::string_view path) {
  return glob::match_posix_path(pattern, path);
}

Result<void> use_private_engine_runtime(const std::string& folder) {
  // The web engine is a system package on Linux; there is no private runtime to point at.
  return fail("a private web engine runtime folder (\"" + folder + "\") is not supported on Linux");
}

}  // namespace zk::host::platform
