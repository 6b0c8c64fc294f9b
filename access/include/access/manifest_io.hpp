#pragma once
// Reads permission manifests and capabilities from their JSON files.
//
// A manifest file:
//   { "manifest": "core:window",
//     "commands": ["close", ...],            // each gives "allow-<c>" and "deny-<c>"
//     "permissions": [ { "identifier": "...", "commands": {"allow": [], "deny": []},
//                        "scope": {"allow": [...], "deny": [...]}, "description": "...",
//                        "platforms": [...], "version": 1 } ],   // further permissions
//     "default": { "description": "", "permissions": ["allow-close", ...] },
//     "groups": [ { "identifier": "...", "description": "", "permissions": [...] } ],
//     "global_scope_schema": {...} }
// Only "manifest" is required.
//
// A capability file:
//   { "identifier": "main", "description": "...", "windows": ["main"], "webviews": [],
//     "local": true, "remote": { "urls": [] }, "permissions": ["core:default"] }

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "access/resolver.hpp"
#include "base/result.hpp"

namespace zk::access {

Result<std::pair<std::string, ServiceManifest>> parse_manifest(const nlohmann::json& document);
// Every "*.json" file of the folder, one manifest each; a key declared twice is an error.
Result<ManifestMap> load_manifests(const std::filesystem::path& folder);

Result<Capability> parse_capability(const nlohmann::json& document);
// Every "*.json" file of the folder, in file-name order.
Result<std::vector<Capability>> load_capabilities(const std::filesystem::path& folder);

// The sorted "*.json" files of a folder (the build step's inputs).
Result<std::vector<std::filesystem::path>> json_files(const std::filesystem::path& folder);

}  // namespace zk::access
