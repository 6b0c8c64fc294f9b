#pragma once
// The build-time configuration record: every value is compiled into the program and read
// through these types. Nothing here is read from a file at run time.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/semver.hpp"

namespace zk::config {

// A window that the configuration asks to open at start. The product declares none.
struct WindowDescription {
  std::string label;
  std::optional<std::string> title;
  std::optional<std::string> url;
  std::optional<double> width;
  std::optional<double> height;
};

// Development builds only: trust one PEM certificate for one host (a local test dashboard's
// self-signed certificate). Product builds refuse the setting at build time.
struct TrustedCertificate {
  std::string host;
  std::string pem;
};

// The section of each service, by service name, as JSON.
using ServiceSections = std::map<std::string, nlohmann::json, std::less<>>;

// The settings the program is built with; config/settings.def describes each member.
struct ShellConfig {
#define ZK_CONFIG_SETTING(member, Type, initial, ...) Type member = initial;
#define ZK_PACKAGE_SETTING(...)
#include "config/settings.def"
#undef ZK_CONFIG_SETTING
#undef ZK_PACKAGE_SETTING

  // The section of a service, or nullptr. Exact, case-sensitive comparison of the name.
  const nlohmann::json* service_section(std::string_view name) const;
};

struct PackageDetails {
  std::string name;  // a copy of the product name
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Every setting the build step writes and the program reads back: the record and the package
// texts, all described in config/settings.def. The build step's reader fills it, the generated
// data is written from it through for_each_setting, and the program gets the same record back.
struct Settings {
  ShellConfig config;
#define ZK_CONFIG_SETTING(...)
#define ZK_PACKAGE_SETTING(member, Type, initial, ...) Type member = initial;
#include "config/settings.def"
#undef ZK_CONFIG_SETTING
#undef ZK_PACKAGE_SETTING
};

// Calls `visit(path, member)` for each setting in the order of config/settings.def, `path`
// being the member's access path in Settings ("config.identifier"), through which the
// generated code assigns it.
template <class S, class Visit>
void for_each_setting(S& s, Visit&& visit) {
#define ZK_CONFIG_SETTING(member, ...) visit("config." #member, s.config.member);
#define ZK_PACKAGE_SETTING(member, ...) visit(#member, s.member);
#include "config/settings.def"
#undef ZK_CONFIG_SETTING
#undef ZK_PACKAGE_SETTING
}

}  // namespace zk::config
