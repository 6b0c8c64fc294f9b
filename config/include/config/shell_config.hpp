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

struct ShellConfig {
  // Identity.
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string identifier;  // reverse-DNS, three labels
  // Build.
  std::filesystem::path frontend_dist;  // relative to the configuration's folder
  std::optional<std::string> dev_url;
  // Windows declared in the configuration (the product's window is created in code).
  std::vector<WindowDescription> windows;
  // Fixed web-engine runtime folder, relative to the executable's folder.
  std::optional<std::filesystem::path> webview_runtime_folder;
  // Content-security policy text; a directive map is joined into text at build time.
  std::optional<std::string> csp;
  // Packaging icon files, in order, relative to the configuration's folder.
  std::vector<std::filesystem::path> icon_files;
  // Per-service sections, keyed by service name.
  std::map<std::string, nlohmann::json, std::less<>> service_sections;
  // Where the dashboard lives: an https origin whose host is dashboard_domain or below it.
  std::string dashboard_origin;
  std::string dashboard_domain;
  std::optional<TrustedCertificate> development_trust;
  // Development builds only: the running instance appends each hand-off it decoded, as one
  // JSON line, to "<identifier>-handoffs.jsonl" in its runtime folder (end-to-end tests read
  // it). Product builds refuse the setting at build time.
  bool development_record_hand_offs = false;
  // Development builds only: the window has the web inspector (F12, Ctrl+Shift+I and
  // "Inspect Element"). Product builds refuse the setting at build time.
  bool development_developer_tools = false;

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
// texts. The build step's reader fills it, the generated data is written from it through
// for_each_setting, and the program gets the same record back.
struct Settings {
  ShellConfig config;
  std::string package_authors;
  std::string package_description;
  std::string package_name;
};

// Calls `visit(path, member)` for each setting, `path` being the member's access path in
// Settings ("config.identifier"), through which the generated code assigns it. A new setting
// is a member above and one line here; the build step's reader gives it its rules.
template <class S, class Visit>
void for_each_setting(S& s, Visit&& visit) {
  visit("config.product_name", s.config.product_name);
  visit("config.version", s.config.version);
  visit("config.identifier", s.config.identifier);
  visit("config.frontend_dist", s.config.frontend_dist);
  visit("config.dev_url", s.config.dev_url);
  visit("config.windows", s.config.windows);
  visit("config.webview_runtime_folder", s.config.webview_runtime_folder);
  visit("config.csp", s.config.csp);
  visit("config.icon_files", s.config.icon_files);
  visit("config.service_sections", s.config.service_sections);
  visit("config.dashboard_origin", s.config.dashboard_origin);
  visit("config.dashboard_domain", s.config.dashboard_domain);
  visit("config.development_trust", s.config.development_trust);
  visit("config.development_record_hand_offs", s.config.development_record_hand_offs);
  visit("config.development_developer_tools", s.config.development_developer_tools);
  visit("package_authors", s.package_authors);
  visit("package_description", s.package_description);
  visit("package_name", s.package_name);
}

}  // namespace zk::config
