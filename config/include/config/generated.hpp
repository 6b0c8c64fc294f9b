#pragma once
// The constants that zk-configgen writes for one variant. Only the generated sources define
// these functions and only build_context() reads them; everything else uses BuildContext.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zk::config::generated {

struct WindowData {
  std::string_view label;
  std::optional<std::string_view> title;
  std::optional<std::string_view> url;
  std::optional<double> width;
  std::optional<double> height;
};

struct SectionData {
  std::string_view name;
  std::string_view json;  // the section's value as JSON text
};

struct TrustData {
  std::string_view host;
  std::string_view pem;
};

struct ConfigData {
  std::optional<std::string_view> product_name;
  std::optional<std::string_view> version;
  std::string_view identifier;
  std::string_view frontend_dist;
  std::optional<std::string_view> dev_url;
  std::span<const WindowData> windows;
  std::optional<std::string_view> webview_runtime_folder;
  std::optional<std::string_view> csp;
  std::span<const std::string_view> icon_files;
  std::span<const SectionData> sections;
  std::string_view dashboard_origin;
  std::string_view dashboard_domain;
  std::optional<TrustData> development_trust;
  bool development_record_hand_offs;
  bool development_developer_tools;
  std::string_view package_authors;
  std::string_view package_description;
  std::string_view package_name;
};

struct AssetData {
  std::string_view key;
  std::span<const std::uint8_t> brotli;
};

struct ImageData {
  std::uint32_t width;
  std::uint32_t height;
  std::span<const std::uint8_t> rgba;
};

const ConfigData& config();
std::span<const AssetData> assets();
std::optional<ImageData> default_window_icon();

}  // namespace zk::config::generated
