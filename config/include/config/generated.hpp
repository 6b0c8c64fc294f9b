#pragma once
// The constants that zk-configgen writes for one variant. Only the generated sources define
// these functions and only build_context() reads them; everything else uses BuildContext.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "config/shell_config.hpp"

namespace zk::config::generated {

struct AssetData {
  std::string_view key;
  std::span<const std::uint8_t> brotli;
};

struct ImageData {
  std::uint32_t width;
  std::uint32_t height;
  std::span<const std::uint8_t> rgba;
};

// Gives every setting the value the build step read.
void fill_settings(Settings& settings);
std::span<const AssetData> assets();
std::optional<ImageData> default_window_icon();

}  // namespace zk::config::generated
