#pragma once
// zk-configgen: checks the shell's configuration file and turns it, the frontend folder and
// the application icon into C++ constants (see config/README.md).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "config/shell_config.hpp"

namespace zk::configgen {

struct Options {
  // Set by ZK_PRODUCT_BUILD: development-only settings are refused.
  bool product_build = false;
};

// What the reader makes of a configuration file: the settings the program is built with, and
// what the build step needs besides.
struct ConfigModel {
  std::filesystem::path config_dir;  // paths in the file are relative to it
  config::Settings settings;
  // Every file and folder read, for the build's dependency file.
  std::vector<std::filesystem::path> inputs;
};

// Parses and checks the configuration text. Errors read "<key>: <fault>".
Result<ConfigModel> parse_config(std::string_view text, const std::filesystem::path& config_dir,
                                 const Options& options);
// Reads the file and parses it; errors are prefixed with the file's path.
Result<ConfigModel> load_config(const std::filesystem::path& file, const Options& options);

// The forwarding page for a dashboard origin: one line, no final newline.
std::string forwarding_page(std::string_view origin);
// `text` as a JavaScript string literal in double quotes, safe inside an HTML script element.
std::string js_string_literal(std::string_view text);

struct AssetFile {
  std::string key;  // "/" + path under the frontend folder
  std::vector<std::uint8_t> brotli;
};
// One entry per file of the frontend folder, sorted by key. The folder's "index.html" must
// be a forwarding page; it is replaced by the page for the configured origin, so variants
// need no edited copy.
Result<std::vector<AssetFile>> collect_assets(ConfigModel& model);

Result<std::vector<std::uint8_t>> brotli_compress(std::span<const std::uint8_t> data);

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};
// The first image of an ICO file, which must be PNG-encoded, as 8-bit RGBA.
Result<Image> decode_first_ico_image(std::span<const std::uint8_t> ico);
// The default window icon: the 32 x 32 first image of the first ".ico" in bundle.icon.
Result<std::optional<Image>> load_default_icon(ConfigModel& model);

// Generated sources.
std::string config_source(const ConfigModel& model);
std::string assets_source(const std::vector<AssetFile>& assets);
std::string icon_source(const std::optional<Image>& icon);

// Writes through a temporary file and replaces `path` only when the content differs, so
// unchanged outputs keep their time stamps and dependants are not rebuilt.
Result<void> write_if_changed(const std::filesystem::path& path, std::string_view content);

Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path);

}  // namespace zk::configgen
