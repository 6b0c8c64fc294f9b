#pragma once
// Derives the access table from the services' permission manifests and the application's
// capabilities. Runs in the build step; the program itself only reads the result.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "access/access_table.hpp"
#include "base/result.hpp"

namespace zk::access {

using ManifestMap = std::map<std::string, ServiceManifest, std::less<>>;

// Which permissions apply to which windows, webviews and page origins.
struct Capability {
  std::string identifier;
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  bool local = false;                    // pages of the application's own local origin
  std::vector<std::string> remote_urls;  // URL patterns of remote pages
  std::vector<std::string> permissions;  // permission references, in order
};

// The service name of a manifest key: the key without a leading "core:".
std::string service_name(std::string_view manifest_key);
// "plugin:" + service name + "|" + command; a bare command for the application manifest.
std::string command_key(std::string_view manifest_key, std::string_view command);
// The command part of a per-command permission identifier: "_" becomes "-".
std::string permission_suffix(std::string_view command);

// Identifier checks shared by the loader and the resolver. Each returns an error naming the
// fault, or nothing when the text is well formed.
Result<void> check_manifest_key(std::string_view key);
Result<void> check_permission_identifier(std::string_view identifier);
Result<void> check_command_name(std::string_view command);
Result<void> check_reference(std::string_view reference);

// Checks every manifest (identifiers, and that every group expands without a missing member
// or a cycle), then expands the capabilities' references into the allowed and denied tables.
// The manifests are kept in the result.
Result<TableData> resolve(ManifestMap manifests, const std::vector<Capability>& capabilities);

}  // namespace zk::access
