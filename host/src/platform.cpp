// What the core derives from a platform's record: the local-origin rules, the folders by
// name, the web engine's profile folders; and the rule for link scheme names.
#include "host/platform.hpp"

#include <array>
#include <utility>

namespace zk::host {

namespace {
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The folders by name: the platform's folder, and whether the application's identifier is
// appended to it.
struct NamedFolder {
  std::string_view name;
  KnownFolder folder;
  bool own;
};
constexpr std::array kNamedFolders{
    NamedFolder{"Home", KnownFolder::kHome, false},
    NamedFolder{"Temp", KnownFolder::kTemp, false},
    NamedFolder{"Data", KnownFolder::kData, false},
    NamedFolder{"LocalData", KnownFolder::kLocalData, false},
    NamedFolder{"Config", KnownFolder::kConfig, false},
    NamedFolder{"Cache", KnownFolder::kCache, false},
    NamedFolder{"AppData", KnownFolder::kData, true},
    NamedFolder{"AppLocalData", KnownFolder::kLocalData, true},
    NamedFolder{"AppConfig", KnownFolder::kConfig, true},
    NamedFolder{"AppCache", KnownFolder::kCache, true},
};

Result<std::string> own_folder(const Platform& platform, KnownFolder folder,
                               const std::string& identifier) {
  auto dir = platform.known_folder(folder);
  if (!dir) return dir;
  return *dir + platform.path_separator + identifier;
}
}  // namespace

bool is_valid_scheme_name(std::string_view name) {
  if (name.empty() || !is_ascii_alpha(name.front())) return false;
  for (char c : name) {
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

access::LocalOriginRules local_origin_rules(const OriginFacts& origin) {
  access::LocalOriginRules rules;
  rules.host = origin.local_host;
  // A local scheme of the application's own is local as "<scheme>.localhost" too; a web one
  // follows the caller.
  if (!origin.local_scheme_is_web) {
    rules.scheme = origin.local_scheme;
    rules.served_schemes.push_back(origin.local_scheme);
  }
  rules.served_schemes.push_back(origin.bridge_scheme);
  return rules;
}

Result<std::string> known_directory(const Platform& platform, std::string_view name,
                                    const std::string& identifier) {
  for (const auto& named : kNamedFolders) {
    if (named.name != name) continue;
    return named.own ? own_folder(platform, named.folder, identifier)
                     : platform.known_folder(named.folder);
  }
  return fail("unknown directory \"" + std::string(name) + "\"");
}

Result<ProfileDirs> profile_dirs(const Platform& platform, const std::string& identifier) {
  auto data = own_folder(platform, KnownFolder::kLocalData, identifier);
  if (!data) return std::unexpected(data.error());
  auto cache = own_folder(platform, KnownFolder::kCache, identifier);
  if (!cache) return std::unexpected(cache.error());
  return ProfileDirs{std::move(*data), std::move(*cache)};
}

}  // namespace zk::host
