#pragma once
// Platform facts and operations the portable host needs, defined by the backend.

#include <string>
#include <string_view>

#include "access/intake.hpp"
#include "base/result.hpp"

namespace zk::host::platform {

// Schemes of the application's own local origin and of the command bridge.
extern const std::string_view kLocalScheme;
extern const std::string_view kBridgeScheme;
// Where the bridge script sends its calls: the scheme transport's URL, to which the
// URL-encoded command is appended, and the name of the script message channel.
extern const std::string_view kBridgeUrl;
extern const std::string_view kMessageChannel;
// The host name under which the local origin is served.
extern const std::string_view kLocalHost;

// How this platform tells the application's own pages from remote ones.
const access::LocalOriginRules& local_origin_rules();

struct ProfileDirs {
  std::string data;
  std::string cache;
};
// The web engine's per-user folders, named after the application identifier.
Result<ProfileDirs> profile_dirs(const std::string& identifier);

// A well-known per-user folder by name; see App::known_directory.
Result<std::string> known_directory(const std::string& name, const std::string& identifier);

// Whether a file-system path matches a scope pattern by this platform's file-name rules.
bool path_pattern_matches(std::string_view pattern, std::string_view path);

// Points the web engine at a private runtime folder (relative to the executable's folder).
Result<void> use_private_engine_runtime(const std::string& folder);

}  // namespace zk::host::platform
