#pragma once
// The read-only record built once at start-up from the constants of the build.

#include <optional>

#include "access/access_table.hpp"
#include "base/result.hpp"
#include "config/asset_table.hpp"
#include "config/shell_config.hpp"

namespace zk::config {

struct BuildContext {
  ShellConfig config;
  PackageDetails package;
  AssetTable assets;
  std::optional<RgbaImage> default_window_icon;
  zk::access::AccessTable access;
};

// Builds the record from the linked variant's generated data. Fails when the version text
// is not a semantic version or a service section is not JSON (the build step already
// checks both, so a product build never fails here).
Result<BuildContext> build_context();

}  // namespace zk::config
