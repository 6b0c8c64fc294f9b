#pragma once
// The access table: which page-callable commands are granted or denied, for which windows,
// webviews and page origins. It is derived at build time from the services' permission
// manifests and the application's capabilities, compiled into the program, and only read
// while the program runs.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/glob.hpp"

namespace zk::access {

// The manifest key under which the application's own (bare-named) commands would be declared.
// This system declares none, so the table never holds it.
inline constexpr std::string_view kApplicationManifestKey = "__app__";

// One permission of a service.
struct PermissionEntry {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::string> description;
  // Scope entries are opaque to the table: each service reads its own shape.
  std::optional<std::vector<nlohmann::json>> scope_allow;
  std::optional<std::vector<nlohmann::json>> scope_deny;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint32_t> version;

  friend bool operator==(const PermissionEntry&, const PermissionEntry&) = default;
};

// A named list of permission references, expanded in the order given.
struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;

  friend bool operator==(const PermissionGroup&, const PermissionGroup&) = default;
};

// What one service declares.
struct ServiceManifest {
  std::optional<PermissionGroup> default_set;
  std::map<std::string, PermissionEntry, std::less<>> permissions;
  std::map<std::string, PermissionGroup, std::less<>> groups;
  std::optional<nlohmann::json> global_scope_schema;

  friend bool operator==(const ServiceManifest&, const ServiceManifest&) = default;
};

// Pages served from the application's own local origin.
struct LocalContext {
  friend bool operator==(const LocalContext&, const LocalContext&) = default;
};

// Remote pages whose URL the pattern accepts.
struct RemoteContext {
  explicit RemoteContext(std::string pattern)
      : url_pattern(pattern), compiled(std::move(pattern)) {}

  std::string url_pattern;
  glob::UrlGlob compiled;

  friend bool operator==(const RemoteContext& a, const RemoteContext& b) {
    return a.url_pattern == b.url_pattern;
  }
};

using GrantContext = std::variant<LocalContext, RemoteContext>;

// One row of the allowed or denied table.
struct CommandGrant {
  std::optional<std::uint64_t> scope_id;
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  GrantContext context;

  friend bool operator==(const CommandGrant&, const CommandGrant&) = default;
};

// Entries a command (or a whole service) may act on, and those it may not.
struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;

  friend bool operator==(const Scope&, const Scope&) = default;
};

using GrantMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// The table's content. std::map with std::string keys orders by byte value, which is the
// table order.
struct TableData {
  std::map<std::string, ServiceManifest, std::less<>> manifests;
  GrantMap allowed;
  GrantMap denied;
  std::map<std::uint64_t, Scope> command_scopes;
  // Keyed by service name (the manifest key without a leading "core:").
  std::map<std::string, Scope, std::less<>> global_scopes;

  friend bool operator==(const TableData&, const TableData&) = default;
};

// The read-only table that page calls are authorized against. Lookups that hand grants on
// to a call are made under lock(), and the grants copied out before it is released.
//
// A table may be given the function that makes its content instead of the content: it is
// then made when the table is first read, on whichever thread reads it first. A program that
// only hands its launch over to a running instance never reads it, so never pays for it.
class AccessTable {
 public:
  using Source = TableData (*)();

  AccessTable() = default;
  explicit AccessTable(TableData data) : data_(std::move(data)) {}
  static AccessTable made_on_first_read(Source source);
  AccessTable(const AccessTable& other);
  AccessTable(AccessTable&& other) noexcept;
  AccessTable& operator=(const AccessTable& other);
  AccessTable& operator=(AccessTable&& other) noexcept;
  ~AccessTable() = default;

  std::unique_lock<std::mutex> lock() const { return std::unique_lock(mutex_); }

  // The grants for a command key, or nullptr when the key is absent. Keys are exact byte strings.
  const std::vector<CommandGrant>* allowed_grants(std::string_view key) const;
  const std::vector<CommandGrant>* denied_grants(std::string_view key) const;
  // Whether a manifest for the application's own bare-named commands is present.
  bool has_app_manifest() const;
  const Scope* command_scope(std::uint64_t scope_id) const;
  const Scope* global_scope(std::string_view service) const;

  const TableData& data() const { return content(); }
  const std::map<std::string, ServiceManifest, std::less<>>& manifests() const {
    return content().manifests;
  }
  const GrantMap& allowed() const { return content().allowed; }
  const GrantMap& denied() const { return content().denied; }

 private:
  // The content, made first if it is not yet.
  const TableData& content() const;
  // Takes over another table's content, or its source when the content is not made yet.
  // Only while no other thread reads either table.
  void take(AccessTable& other) noexcept;

  mutable TableData data_;
  Source source_ = nullptr;
  // Set once data_ holds the content; a table without a source always holds it.
  mutable std::atomic<bool> made_{true};
  mutable std::mutex making_;
  // Guards lookups that copy grants out; the table itself never changes after start-up.
  mutable std::mutex mutex_;
};

// Defined by each variant's generated sources: the table resolved at build time.
TableData generated_access_data();
inline AccessTable generated_access_table() { return AccessTable(generated_access_data()); }

}  // namespace zk::access
