/*
 * Turns the generated constants into one record, stopping at the first bad service section or
 * version. The settings are filled and checked before they are moved into the result, while icon
 * pixels and asset streams remain views of the generated data.
 */
#include "config/build_context.hpp"

#include "config/generated.hpp"

namespace zk::config {

Result<BuildContext> build_context() {
  Settings settings;
  generated::fill_settings(settings);
  for (const auto& [name, section] : settings.config.service_sections) {
    if (section.is_discarded()) {
      return fail("service section \"" + name + "\" is not valid JSON");
    }
  }
  BuildContext context;
  context.config = std::move(settings.config);
  // Reads below go through the moved-to record, because settings.config has given up its contents;
  // the package texts in settings are still intact.
  const ShellConfig& config = context.config;

  PackageDetails& package = context.package;
  package.name = config.product_name.value_or("");
  auto version = SemVer::parse(config.version.value_or(""));
  if (!version) {
    return fail("invalid version \"" + config.version.value_or("") +
                "\": " + version.error().message);
  }
  package.version = std::move(*version);
  package.authors = std::move(settings.package_authors);
  package.description = std::move(settings.package_description);
  package.package_name = std::move(settings.package_name);

  AssetTable::Entries entries;
  for (const generated::AssetData& asset : generated::assets()) {
    // If a key occurs twice, emplace keeps the first entry. Only the key is copied.
    entries.emplace(std::string(asset.key), asset.brotli);
  }
  context.assets = AssetTable(std::move(entries));

  if (auto icon = generated::default_window_icon()) {
    context.default_window_icon = RgbaImage{icon->width, icon->height, icon->rgba};
  }
  // Made when a page first calls a command: a launch that hands over never needs it.
  context.access = zk::access::AccessTable::made_on_first_read(&zk::access::generated_access_data);
  return context;
}

}  // namespace zk::config
