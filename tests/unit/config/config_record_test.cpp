#include <gtest/gtest.h>

#include "config/build_context.hpp"

namespace {

using zk::config::BuildContext;

const BuildContext& context() {
  static const BuildContext built = [] {
    auto result = zk::config::build_context();
    if (!result) throw std::runtime_error(result.error().message);
    return std::move(*result);
  }();
  return built;
}

TEST(ConfigRecordTest, Identity) {
  const auto& config = context().config;
  EXPECT_EQ(config.product_name, "Zelkora Merchant");
  EXPECT_EQ(config.version, "1.0.2");
  EXPECT_EQ(config.identifier, "com.zelkora.merchant");
}

TEST(ConfigRecordTest, UnsetSettingsAreAbsent) {
  const auto& config = context().config;
  EXPECT_EQ(config.frontend_dist, std::filesystem::path("../dist"));
  EXPECT_FALSE(config.dev_url);
  EXPECT_TRUE(config.windows.empty());
  EXPECT_FALSE(config.webview_runtime_folder);
  EXPECT_FALSE(config.csp);
  EXPECT_FALSE(config.development_trust);
}

TEST(ConfigRecordTest, IconFilesInOrderWithTheIcoLast) {
  const std::vector<std::filesystem::path> expected = {"icons/32x32.png", "icons/128x128.png",
                                                       "icons/128x128@2x.png", "icons/icon.icns",
                                                       "icons/icon.ico"};
  EXPECT_EQ(context().config.icon_files, expected);
}

TEST(ConfigRecordTest, ServiceSectionLookUpIsExact) {
  const auto& config = context().config;
  const nlohmann::json* deep_link = config.service_section("deep-link");
  ASSERT_NE(deep_link, nullptr);
  EXPECT_EQ(*deep_link, nlohmann::json::parse(R"({"desktop": {"schemes": ["zelkora"]}})"));
  for (const char* name : {"Deep-link", "DEEP-LINK", "deep-Link", "deep-link ", "deep", "",
                           "opener", "single-instance"}) {
    EXPECT_EQ(config.service_section(name), nullptr) << '"' << name << '"';
  }
  EXPECT_EQ(config.service_sections.size(), 1u);
}

TEST(ConfigRecordTest, Dashboard) {
  const auto& config = context().config;
  EXPECT_EQ(config.dashboard_origin, "https://dashboard.zelkora.com");
  EXPECT_EQ(config.dashboard_domain, "zelkora.com");
}

TEST(ConfigRecordTest, PackageDetails) {
  const auto& package = context().package;
  EXPECT_EQ(package.name, "Zelkora Merchant");
  EXPECT_EQ(package.name, context().config.product_name);
  EXPECT_EQ(package.version, *zk::SemVer::parse("1.0.2"));
  EXPECT_NE(package.version, *zk::SemVer::parse("1.0.0"));
  EXPECT_EQ(package.version.to_string(), "1.0.2");
  EXPECT_EQ(package.version.major, 1u);
  EXPECT_EQ(package.version.minor, 0u);
  EXPECT_EQ(package.version.patch, 2u);
  EXPECT_TRUE(package.version.pre_release.empty());
  EXPECT_TRUE(package.version.build.empty());
  EXPECT_EQ(package.authors, "Zelkora");
  EXPECT_EQ(package.description, "Zelkora merchant dashboard");
  EXPECT_EQ(package.package_name, "zelkora-merchant-desktop");
  EXPECT_NE(package.package_name, package.name);
}

TEST(ConfigRecordTest, DefaultWindowIconIsTheOpaqueGreen32x32Image) {
  const auto& icon = context().default_window_icon;
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 32u);
  ASSERT_EQ(icon->pixels.size(), 4096u);
  EXPECT_EQ(icon->pixels[0], 58);
  EXPECT_EQ(icon->pixels[1], 183);
  EXPECT_EQ(icon->pixels[2], 92);
  for (std::size_t i = 3; i < icon->pixels.size(); i += 4) {
    ASSERT_EQ(icon->pixels[i], 255) << "pixel " << i / 4;
  }
  // The white wordmark is there: some pixel is much lighter than the background.
  bool has_light = false;
  for (std::size_t i = 0; i < icon->pixels.size(); i += 4) has_light |= icon->pixels[i] > 200;
  EXPECT_TRUE(has_light);
}

}  // namespace
