#include "config/build_context.hpp"

#include "config/generated.hpp"

namespace zk::config {
namespace {

std::optional<std::string> copy(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

}  // namespace

Result<BuildContext> build_context() {
  const generated::ConfigData& data = generated::config();
  BuildContext context;

  ShellConfig& config = context.config;
  config.product_name = copy(data.product_name);
  config.version = copy(data.version);
  config.identifier = std::string(data.identifier);
  config.frontend_dist = std::filesystem::path(data.frontend_dist);
  config.dev_url = copy(data.dev_url);
  for (const generated::WindowData& window : data.windows) {
    config.windows.push_back(WindowDescription{std::string(window.label), copy(window.title),
                                               copy(window.url), window.width, window.height});
  }
  if (data.webview_runtime_folder) config.webview_runtime_folder = *data.webview_runtime_folder;
  config.csp = copy(data.csp);
  for (std::string_view icon : data.icon_files) config.icon_files.emplace_back(icon);
  for (const generated::SectionData& section : data.sections) {
    auto value = nlohmann::json::parse(section.json, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
      return fail("service section \"" + std::string(section.name) + "\" is not valid JSON");
    }
    config.service_sections.emplace(std::string(section.name), std::move(value));
  }
  config.dashboard_origin = std::string(data.dashboard_origin);
  config.dashboard_domain = std::string(data.dashboard_domain);
  if (data.development_trust) {
    config.development_trust = TrustedCertificate{std::string(data.development_trust->host),
                                                  std::string(data.development_trust->pem)};
  }
  config.development_record_hand_offs = data.development_record_hand_offs;
  config.development_developer_tools = data.development_developer_tools;

  PackageDetails& package = context.package;
  package.name = config.product_name.value_or("");
  auto version = SemVer::parse(config.version.value_or(""));
  if (!version) {
    return fail("invalid version \"" + config.version.value_or("") +
                "\": " + version.error().message);
  }
  package.version = std::move(*version);
  package.authors = std::string(data.package_authors);
  package.description = std::string(data.package_description);
  package.package_name = std::string(data.package_name);

  AssetTable::Entries entries;
  for (const generated::AssetData& asset : generated::assets()) {
    entries.emplace(std::string(asset.key), asset.brotli);
  }
  context.assets = AssetTable(std::move(entries));

  if (auto icon = generated::default_window_icon()) {
    context.default_window_icon = RgbaImage{icon->width, icon->height, icon->rgba};
  }
  context.access = zk::access::generated_access_table();
  return context;
}

}  // namespace zk::config
