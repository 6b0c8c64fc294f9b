// The build step's checks of the configuration file, and what it makes of the frontend
// folder and the icon.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>

#include "base/brotli.hpp"
#include "configgen.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zk::configgen::Options;

const char* const kProductPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Zelkora Merchant</title></head>"
    "<body><script>location.replace(\"https://dashboard.zelkora.com\")</script></body></html>";

void write(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Keys in the form of a minisign public key line ("Ed", key id, key); no one signs with them.
constexpr const char* kUpdateKey = "RWQREPLACExTHISxPLACEHOLDERxWITHxTHExRELEASExPUBLICxKEYx";
constexpr const char* kOtherUpdateKey = "RWQTESTxKEYxTWOxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx";

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A folder laid out like the repository: app/ with the configuration and icons, dist/ beside.
class ConfigGenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("zk-configgen-test-" + std::to_string(random()));
    app_ = root_ / "app";
    fs::create_directories(app_ / "icons");
    fs::copy_file(ZK_SOURCE_DIR "/shell/icons/icon.ico", app_ / "icons" / "icon.ico");
    write(root_ / "dist" / "index.html", kProductPage);
    write(app_ / "dev.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
    fs::copy_file(ZK_SOURCE_DIR "/shell/apt-archive-key.asc", app_ / "apt-archive-key.asc");
    write(app_ / "secret.asc",
          "-----BEGIN PGP PUBLIC KEY BLOCK-----\nmDME\n-----END PGP PUBLIC KEY BLOCK-----\n"
          "-----BEGIN PGP PRIVATE KEY BLOCK-----\nlFgE\n-----END PGP PRIVATE KEY BLOCK-----\n");
    std::ifstream in(ZK_SOURCE_DIR "/shell/zelkora.conf.json");
    product_ = json::parse(in);
    // The product's other icon files are not copied; the checks need only existing files.
    product_["bundle"]["icon"] = {"icons/icon.ico"};
  }
  void TearDown() override { fs::remove_all(root_); }

  zk::Result<zk::configgen::ConfigModel> load(const json& config, Options options = {}) {
    write(app_ / "test.conf.json", config.dump(2));
    return zk::configgen::load_config(app_ / "test.conf.json", options);
  }

  fs::path root_;
  fs::path app_;
  json product_;
};

TEST_F(ConfigGenTest, AcceptsTheProductConfiguration) {
  auto model = load(product_, Options{.product_build = true});
  ASSERT_TRUE(model) << model.error().message;
  EXPECT_EQ(model->settings.config.identifier, "com.zelkora.merchant");
  EXPECT_EQ(model->settings.config.version, "1.0.2");
  EXPECT_FALSE(model->settings.config.csp);
  EXPECT_FALSE(model->settings.config.development_trust);
}

struct BadConfig {
  const char* name;
  std::function<void(json&)> change;
  const char* message;  // substring of the error, starting with the key it names
};

TEST_F(ConfigGenTest, RejectsBadFilesNamingTheKey) {
  const BadConfig cases[] = {
      {"unknown top key", [](json& c) { c["windows"] = json::array(); }, "windows: unknown key"},
      {"unknown nested key", [](json& c) { c["build"]["distDir"] = "x"; },
       "build.distDir: unknown key"},
      {"misspelt case", [](json& c) { c["Identifier"] = "a.b.c"; }, "Identifier: unknown key"},
      {"unknown window key",
       [](json& c) {
         c["app"]["windows"] = {{{"label", "x"}, {"size", 1}}};
       },
       "app.windows[0].size: unknown key"},
      {"productName type", [](json& c) { c["productName"] = 5; },
       "productName: expected a string, found number"},
      {"productName missing", [](json& c) { c.erase("productName"); }, "productName: missing"},
      {"build type", [](json& c) { c["build"] = "../dist"; },
       "build: expected an object, found string"},
      {"windows type", [](json& c) { c["app"]["windows"] = json::object(); },
       "app.windows: expected an array, found object"},
      {"icon list type", [](json& c) { c["bundle"]["icon"] = {1}; },
       "bundle.icon[0]: expected a string, found number"},
      {"icon missing", [](json& c) { c["bundle"]["icon"] = {"icons/none.png"}; },
       "bundle.icon[0]: no such file"},
      {"csp type", [](json& c) { c["app"]["security"]["csp"] = 1; },
       "app.security.csp: expected a string or an object"},
      {"version missing", [](json& c) { c.erase("version"); }, "version: missing"},
      {"version two parts", [](json& c) { c["version"] = "1.0"; },
       "version: \"1.0\" is not a Semantic Versioning 2.0.0 version"},
      {"version leading zero", [](json& c) { c["version"] = "1.0.02"; },
       "version: \"1.0.02\" is not a Semantic Versioning"},
      {"version prefix", [](json& c) { c["version"] = "v1.0.2"; }, "version: \"v1.0.2\""},
      {"identifier two labels", [](json& c) { c["identifier"] = "zelkora.merchant"; },
       "identifier: \"zelkora.merchant\" is not three dot-separated labels"},
      {"identifier four labels", [](json& c) { c["identifier"] = "com.zelkora.merchant.app"; },
       "identifier: \"com.zelkora.merchant.app\" is not three"},
      {"identifier hyphen start", [](json& c) { c["identifier"] = "com.-zelkora.merchant"; },
       "identifier: label \"-zelkora\""},
      {"identifier hyphen end", [](json& c) { c["identifier"] = "com.zelkora.merchant-"; },
       "identifier: label \"merchant-\""},
      {"identifier underscore", [](json& c) { c["identifier"] = "com.zel_kora.merchant"; },
       "identifier: label \"zel_kora\""},
      {"identifier empty label", [](json& c) { c["identifier"] = "com..merchant"; },
       "identifier: label \"\""},
      {"origin http", [](json& c) { c["dashboardOrigin"] = "http://dashboard.zelkora.com"; },
       "dashboardOrigin: \"http://dashboard.zelkora.com\" must use https"},
      {"origin path", [](json& c) { c["dashboardOrigin"] = "https://dashboard.zelkora.com/app"; },
       "dashboardOrigin: \"https://dashboard.zelkora.com/app\" must not have a path"},
      {"origin query", [](json& c) { c["dashboardOrigin"] = "https://dashboard.zelkora.com?a=1"; },
       "dashboardOrigin: \"https://dashboard.zelkora.com?a=1\" must not have a query"},
      {"origin fragment",
       [](json& c) { c["dashboardOrigin"] = "https://dashboard.zelkora.com#top"; },
       "must not have a fragment"},
      {"origin trailing slash",
       [](json& c) { c["dashboardOrigin"] = "https://dashboard.zelkora.com/"; },
       "dashboardOrigin: \"https://dashboard.zelkora.com/\" must be written as the origin "
       "\"https://dashboard.zelkora.com\""},
      {"origin upper case", [](json& c) { c["dashboardOrigin"] = "https://Dashboard.zelkora.com"; },
       "must be written as the origin \"https://dashboard.zelkora.com\""},
      {"origin default port",
       [](json& c) { c["dashboardOrigin"] = "https://dashboard.zelkora.com:443"; },
       "must be written as the origin"},
      {"origin credentials",
       [](json& c) { c["dashboardOrigin"] = "https://u:p@dashboard.zelkora.com"; },
       "must not carry a user name or password"},
      {"origin not a URL", [](json& c) { c["dashboardOrigin"] = "dashboard.zelkora.com"; },
       "dashboardOrigin: \"dashboard.zelkora.com\" is not a URL"},
      {"origin other domain",
       [](json& c) { c["dashboardOrigin"] = "https://dashboard.example.com"; },
       "dashboardOrigin: host \"dashboard.example.com\" is not dashboardDomain \"zelkora.com\""},
      {"origin suffix trick", [](json& c) { c["dashboardOrigin"] = "https://evilzelkora.com"; },
       "host \"evilzelkora.com\" is not dashboardDomain"},
      {"origin parent domain",
       [](json& c) {
         c["dashboardDomain"] = "dashboard.zelkora.com";
         c["dashboardOrigin"] = "https://zelkora.com";
       },
       "host \"zelkora.com\" is not dashboardDomain \"dashboard.zelkora.com\""},
      {"domain upper case", [](json& c) { c["dashboardDomain"] = "Zelkora.com"; },
       "dashboardDomain: \"Zelkora.com\" is not a lower-case domain name"},
      {"domain trailing dot", [](json& c) { c["dashboardDomain"] = "zelkora.com."; },
       "dashboardDomain: \"zelkora.com.\""},
      {"scheme invalid",
       [](json& c) { c["plugins"]["deep-link"]["desktop"]["schemes"] = {"Zel kora"}; },
       "plugins.deep-link.desktop.schemes[0]: \"Zel kora\" is not a lower-case URL scheme"},
      {"deep-link unknown key", [](json& c) { c["plugins"]["deep-link"]["web"] = true; },
       "plugins.deep-link.web: unknown key"},
      {"frontend folder missing", [](json& c) { c["build"]["frontendDist"] = "../nowhere"; },
       "build.frontendDist: no such folder"},
      {"package name missing", [](json& c) { c["package"].erase("name"); },
       "package.name: missing"},
      {"trust in product build",
       [](json& c) {
         c["development"] = {{"trustCertificate", {{"host", "localhost"}, {"pemFile", "dev.pem"}}}};
       },
       "development.trustCertificate: a development-only setting"},
      {"hand-off record in product build",
       [](json& c) {
         c["development"] = {{"recordHandOffs", true}};
       },
       "development.recordHandOffs: a development-only setting"},
      {"developer tools in product build",
       [](json& c) {
         c["development"] = {{"developerTools", true}};
       },
       "development.developerTools: a development-only setting"},
      {"developer tools not a boolean",
       [](json& c) {
         c["development"] = {{"developerTools", 1}};
       },
       "development.developerTools: expected a boolean, found number"},
      {"hand-off record not a boolean",
       [](json& c) {
         c["development"] = {{"recordHandOffs", "yes"}};
       },
       "development.recordHandOffs: expected a boolean, found string"},
      {"csp line break",
       [](json& c) { c["app"]["security"]["csp"] = "default-src 'self'\r\nX-Other: 1"; },
       "app.security.csp: a policy cannot hold control characters"},
      {"development server", [](json& c) { c["build"]["devUrl"] = "http://localhost:5173"; },
       "build.devUrl: a development-only setting"},
      {"update keys empty", [](json& c) { c["updates"]["publicKeys"] = json::array(); },
       "updates.publicKeys: must hold one or two keys"},
      {"update keys three",
       [](json& c) {
         c["updates"]["publicKeys"] = {kUpdateKey, kOtherUpdateKey, kOtherUpdateKey};
       },
       "updates.publicKeys: must hold one or two keys"},
      {"update key twice",
       [](json& c) {
         c["updates"]["publicKeys"] = {kUpdateKey, kUpdateKey};
       },
       "updates.publicKeys: names the same key twice"},
      {"update key not base64", [](json& c) { c["updates"]["publicKeys"] = {"RWQ not base64"}; },
       "updates.publicKeys[0]: a minisign public key is not base64 of 42 bytes"},
      {"update key secret-key length",
       [](json& c) { c["updates"]["publicKeys"] = {std::string(kUpdateKey) + "AAAA"}; },
       "updates.publicKeys[0]: a minisign public key is not base64"},
      {"update key other algorithm",
       [](json& c) { c["updates"]["publicKeys"] = {"RWU" + std::string(kUpdateKey).substr(3)}; },
       "updates.publicKeys[0]: a minisign public key starts with the algorithm \"Ed\""},
      {"update key not a string", [](json& c) { c["updates"]["publicKeys"] = {1}; },
       "updates.publicKeys[0]: expected a string, found number"},
      {"update manifest over http",
       [](json& c) { c["updates"]["manifestUrl"] = "http://dashboard.zelkora.com/m.json"; },
       "updates.manifestUrl: \"http://dashboard.zelkora.com/m.json\" is not an https URL"},
      {"update manifest with credentials",
       [](json& c) { c["updates"]["manifestUrl"] = "https://u:p@dashboard.zelkora.com/m.json"; },
       "updates.manifestUrl: \"https://u:p@dashboard.zelkora.com/m.json\" is not an https URL"},
      {"update manifest without keys", [](json& c) { c["updates"].erase("publicKeys"); },
       "updates.manifestUrl: needs updates.publicKeys"},
      {"update channel spaces", [](json& c) { c["updates"]["channel"] = "be ta"; },
       "updates.channel: \"be ta\" is not a channel name"},
      {"update hours zero", [](json& c) { c["updates"]["checkHours"] = 0; },
       "updates.checkHours: must be a whole number of hours from 1 to 8760"},
      {"update hours fraction", [](json& c) { c["updates"]["checkHours"] = 1.5; },
       "updates.checkHours: must be a whole number"},
      {"update hours above a year", [](json& c) { c["updates"]["checkHours"] = 8761; },
       "updates.checkHours: must be a whole number"},
      {"update hours text", [](json& c) { c["updates"]["checkHours"] = "24"; },
       "updates.checkHours: expected a number, found string"},
      {"apt repository over http",
       [](json& c) { c["updates"]["aptRepository"] = "http://dashboard.zelkora.com/desktop/apt"; },
       "updates.aptRepository: \"http://dashboard.zelkora.com/desktop/apt\" is not an https URL"},
      {"apt repository with a query",
       [](json& c) { c["updates"]["aptRepository"] = "https://dashboard.zelkora.com/apt?a=1"; },
       "updates.aptRepository: \"https://dashboard.zelkora.com/apt?a=1\" is not an https URL"},
      {"apt repository without its key", [](json& c) { c["updates"].erase("aptKeyFile"); },
       "updates.aptRepository: needs updates.aptKeyFile"},
      {"apt key file missing", [](json& c) { c["updates"]["aptKeyFile"] = "nowhere.asc"; },
       "updates.aptKeyFile: "},
      {"apt key not a public key", [](json& c) { c["updates"]["aptKeyFile"] = "dev.pem"; },
       "holds no ASCII-armoured OpenPGP public key block"},
      {"apt key with a secret key", [](json& c) { c["updates"]["aptKeyFile"] = "secret.asc"; },
       "secret.asc holds a secret key; give the public key only"},
      {"update unknown key", [](json& c) { c["updates"]["interval"] = 1; },
       "updates.interval: unknown key"},
      {"update check seconds in product build",
       [](json& c) {
         c["development"] = {{"updateCheckSeconds", 1}};
       },
       "development.updateCheckSeconds: a development-only setting"},
      {"load limit in product build",
       [](json& c) {
         c["development"] = {{"loadLimitSeconds", 5}};
       },
       "development.loadLimitSeconds: a development-only setting"},
      {"development unknown key",
       [](json& c) {
         c["development"] = {{"trace", true}};
       },
       "development.trace: unknown key"},
  };
  for (const BadConfig& c : cases) {
    json config = product_;
    c.change(config);
    auto model = load(config, Options{.product_build = true});
    std::string message;
    if (model) {
      auto assets = zk::configgen::collect_assets(*model);
      if (assets) {
        ADD_FAILURE() << c.name << ": accepted";
        continue;
      }
      message = assets.error().message;
    } else {
      message = model.error().message;
    }
    EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
  }
}

// Without the section the shell never checks; with it, what is left out takes its default.
TEST_F(ConfigGenTest, UpdatesAreOptionalWithDefaults) {
  auto product = load(product_, Options{.product_build = true});
  ASSERT_TRUE(product) << product.error().message;
  EXPECT_EQ(product->settings.config.update_manifest_url,
            "https://dashboard.zelkora.com/desktop/releases/manifest.json");
  EXPECT_EQ(product->settings.config.update_public_keys, std::vector<std::string>{kUpdateKey});
  EXPECT_EQ(product->settings.apt_repository, "https://dashboard.zelkora.com/desktop/apt");
  EXPECT_EQ(product->settings.apt_key_file, fs::path("apt-archive-key.asc"));
  EXPECT_NE(std::ranges::find(product->inputs, app_ / "apt-archive-key.asc"),
            product->inputs.end());

  json config = product_;
  config.erase("updates");
  auto none = load(config);
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(none->settings.config.update_manifest_url);
  EXPECT_TRUE(none->settings.config.update_public_keys.empty());
  EXPECT_FALSE(none->settings.apt_repository);
  EXPECT_FALSE(none->settings.apt_key_file);
  EXPECT_NE(zk::configgen::config_source(*none).find(".update_manifest_url = std::nullopt;"),
            std::string::npos);

  config["updates"] = {{"manifestUrl", "https://updates.zelkora.com/m.json"},
                       {"publicKeys", {kUpdateKey, kOtherUpdateKey}}};
  auto defaults = load(config);
  ASSERT_TRUE(defaults) << defaults.error().message;
  EXPECT_EQ(defaults->settings.config.update_channel, "stable");
  EXPECT_EQ(defaults->settings.config.update_check_hours, 24);
  EXPECT_EQ(defaults->settings.config.update_public_keys.size(), 2u);
  const std::string source = zk::configgen::config_source(*defaults);
  EXPECT_NE(source.find(".update_check_hours = 24;"), std::string::npos);
  EXPECT_NE(
      source.find(std::string(".update_public_keys.push_back(std::string(\"") + kOtherUpdateKey),
      std::string::npos);

  // Development variants may check more often; never more often than every second.
  config["development"] = {{"updateCheckSeconds", 2}};
  auto fast = load(config, Options{.product_build = false});
  ASSERT_TRUE(fast) << fast.error().message;
  EXPECT_EQ(fast->settings.config.development_update_check_seconds, 2);
  EXPECT_EQ(defaults->settings.config.development_update_check_seconds, 0);
  config["development"] = {{"updateCheckSeconds", 0}};
  auto zero = load(config, Options{.product_build = false});
  ASSERT_FALSE(zero);
  EXPECT_NE(zero.error().message.find(
                "development.updateCheckSeconds: must be a whole number of seconds from 1"),
            std::string::npos)
      << zero.error().message;
}

TEST_F(ConfigGenTest, ErrorsNameTheFile) {
  json config = product_;
  config["identifier"] = "x";
  auto model = load(config);
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error().message.rfind((app_ / "test.conf.json").string() + ": identifier: ", 0),
            0u)
      << model.error().message;
}

TEST_F(ConfigGenTest, RejectsTextThatIsNotAnObject) {
  for (const char* text : {"", "{", "[]", "\"x\"", "{\"a\":1,}"}) {
    EXPECT_FALSE(zk::configgen::parse_config(text, app_, {})) << text;
  }
}

TEST_F(ConfigGenTest, DevelopmentTrustEmbedsThePemOutsideProductBuilds) {
  json config = product_;
  config["development"] = {{"trustCertificate", {{"host", "localhost"}, {"pemFile", "dev.pem"}}}};
  auto model = load(config, Options{.product_build = false});
  ASSERT_TRUE(model) << model.error().message;
  ASSERT_TRUE(model->settings.config.development_trust);
  EXPECT_EQ(model->settings.config.development_trust->host, "localhost");
  EXPECT_EQ(model->settings.config.development_trust->pem,
            "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
  EXPECT_NE(zk::configgen::config_source(*model).find("MIIB"), std::string::npos);

  config["development"]["trustCertificate"]["pemFile"] = "missing.pem";
  auto missing = load(config);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("development.trustCertificate.pemFile: cannot read"),
            std::string::npos);
}

// The development switches: each is off unless set, and setting one sets nothing else.
TEST_F(ConfigGenTest, DevelopmentSwitchesAreEmittedOnlyWhenSetOutsideProductBuilds) {
  struct Switch {
    const char* key;
    bool zk::config::ShellConfig::*field;
    const char* emitted;
  };
  const Switch switches[] = {
      {"recordHandOffs", &zk::config::ShellConfig::development_record_hand_offs,
       ".development_record_hand_offs = "},
      {"developerTools", &zk::config::ShellConfig::development_developer_tools,
       ".development_developer_tools = "},
  };
  auto plain = load(product_, Options{.product_build = false});
  ASSERT_TRUE(plain) << plain.error().message;
  for (const auto& on : switches) {
    EXPECT_FALSE(plain->settings.config.*on.field) << on.key;
    EXPECT_NE(zk::configgen::config_source(*plain).find(std::string(on.emitted) + "false"),
              std::string::npos)
        << on.key;
    json config = product_;
    config["development"] = {{on.key, true}};
    auto model = load(config, Options{.product_build = false});
    ASSERT_TRUE(model) << model.error().message;
    EXPECT_FALSE(model->settings.config.development_trust) << on.key;
    for (const auto& other : switches) {
      EXPECT_EQ(model->settings.config.*other.field, &other == &on)
          << on.key << " sets " << other.key;
      EXPECT_NE(zk::configgen::config_source(*model).find(std::string(other.emitted) +
                                                          (&other == &on ? "true" : "false")),
                std::string::npos)
          << on.key;
    }
  }
}

// The load limit of development variants: seconds from 1 to 600, emitted only when set.
TEST_F(ConfigGenTest, LoadLimitIsCheckedAndEmittedOnlyWhenSet) {
  const Options development{.product_build = false};
  auto plain = load(product_, development);
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_FALSE(plain->settings.config.development_load_limit_seconds);
  struct Case {
    json value;
    const char* outcome;  // the emitted assignment, or the refusal
  };
  const Case cases[] = {
      {5, ".development_load_limit_seconds = 5.0"},
      {1.5, ".development_load_limit_seconds = 1.5"},
      {600, ".development_load_limit_seconds = 600.0"},
      {0, "development.loadLimitSeconds: must be from 1 to 600 seconds"},
      {0.5, "development.loadLimitSeconds: must be from 1 to 600 seconds"},
      {601, "development.loadLimitSeconds: must be from 1 to 600 seconds"},
      {-3, "development.loadLimitSeconds: must be from 1 to 600 seconds"},
      {"5", "development.loadLimitSeconds: expected a number, found string"},
  };
  for (const auto& c : cases) {
    json config = product_;
    config["development"] = {{"loadLimitSeconds", c.value}};
    auto model = load(config, development);
    // Refusals are named after the file: the outcome is found in either text.
    const std::string text = model ? zk::configgen::config_source(*model) : model.error().message;
    EXPECT_NE(text.find(c.outcome), std::string::npos) << c.value.dump() << ": " << text;
  }
}

TEST_F(ConfigGenTest, VariantOriginGetsItsOwnForwardingPage) {
  json config = product_;
  config["dashboardDomain"] = "localhost";
  config["dashboardOrigin"] = "https://localhost:8443";
  auto model = load(config);
  ASSERT_TRUE(model) << model.error().message;
  auto assets = zk::configgen::collect_assets(*model);
  ASSERT_TRUE(assets) << assets.error().message;
  ASSERT_EQ(assets->size(), 1u);
  auto page = zk::brotli::decompress((*assets)[0].brotli);
  ASSERT_TRUE(page);
  EXPECT_EQ(
      text(*page),
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Zelkora Merchant</title>"
      "</head><body><script>location.replace(\"https://localhost:8443\")</script></body></html>");
}

TEST_F(ConfigGenTest, FrontendFilesBecomeEntriesKeyedByPath) {
  write(root_ / "dist" / "app.js", "console.log(1)");
  write(root_ / "dist" / "css" / "site.css", "");
  auto model = load(product_);
  ASSERT_TRUE(model);
  auto assets = zk::configgen::collect_assets(*model);
  ASSERT_TRUE(assets) << assets.error().message;
  std::vector<std::string> keys;
  for (const auto& asset : *assets) keys.push_back(asset.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"/app.js", "/css/site.css", "/index.html"}));
  EXPECT_EQ(text(*zk::brotli::decompress((*assets)[0].brotli)), "console.log(1)");
  EXPECT_EQ(text(*zk::brotli::decompress((*assets)[1].brotli)), "");
  EXPECT_EQ(text(*zk::brotli::decompress((*assets)[2].brotli)), kProductPage);
}

TEST_F(ConfigGenTest, RejectsAFrontendWithoutTheForwardingPage) {
  write(root_ / "dist" / "index.html", "<html>hand-edited</html>");
  auto model = load(product_);
  ASSERT_TRUE(model);
  auto assets = zk::configgen::collect_assets(*model);
  ASSERT_FALSE(assets);
  EXPECT_NE(assets.error().message.find("build.frontendDist: "), std::string::npos);
  EXPECT_NE(assets.error().message.find("is not the forwarding page"), std::string::npos);

  fs::remove(root_ / "dist" / "index.html");
  auto none = zk::configgen::collect_assets(*model);
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().message.find("has no index.html"), std::string::npos);
}

TEST(ForwardingPageTest, OriginIsAnEscapedStringLiteral) {
  struct Case {
    const char* input;
    const char* literal;
  };
  const Case cases[] = {
      {"https://dashboard.zelkora.com", "\"https://dashboard.zelkora.com\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "\"a\\\\b\""},
      {"</script>", "\"\\x3C/script\\x3E\""},
      {"a\nb\x01", "\"a\\x0Ab\\x01\""},
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       "\"a\\u2028b\\u2029\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
  };
  for (const Case& c : cases) EXPECT_EQ(zk::configgen::js_string_literal(c.input), c.literal);
  EXPECT_EQ(zk::configgen::forwarding_page("https://dashboard.zelkora.com"), kProductPage);
}

TEST(IcoDecodeTest, FirstImageOfTheProductIcon) {
  auto bytes = zk::configgen::read_file(ZK_SOURCE_DIR "/shell/icons/icon.ico");
  ASSERT_TRUE(bytes);
  auto image = zk::configgen::decode_first_ico_image(*bytes);
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->width, 32u);
  EXPECT_EQ(image->height, 32u);
  EXPECT_EQ(image->rgba.size(), 4096u);
}

TEST(IcoDecodeTest, RejectsBrokenFiles) {
  auto bytes = zk::configgen::read_file(ZK_SOURCE_DIR "/shell/icons/icon.ico");
  ASSERT_TRUE(bytes);
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"empty", [](auto& b) { b.clear(); }, "not an ICO file"},
      {"cursor type", [](auto& b) { b[2] = 2; }, "not an ICO file"},
      {"no images",
       [](auto& b) {
         b[4] = 0;
         b[5] = 0;
       },
       "not an ICO file"},
      {"offset past end", [](auto& b) { b[6 + 12 + 3] = 0x7F; }, "outside the file"},
      {"not PNG", [](auto& b) { b[static_cast<std::size_t>(b[6 + 12] | (b[6 + 13] << 8))] = 'X'; },
       "not PNG-encoded"},
      {"truncated PNG",
       [](auto& b) {
         b[6 + 8] = 40;
         b[6 + 9] = 0;
       },
       "first image: "},
  };
  for (const Case& c : cases) {
    auto copy = *bytes;
    c.change(copy);
    auto image = zk::configgen::decode_first_ico_image(copy);
    ASSERT_FALSE(image) << c.name;
    EXPECT_NE(image.error().message.find(c.message), std::string::npos)
        << c.name << ": " << image.error().message;
  }
}

TEST(WriteIfChangedTest, KeepsUnchangedFilesUntouched) {
  const fs::path file =
      fs::temp_directory_path() / ("zk-configgen-write-" + std::to_string(std::random_device()()));
  ASSERT_TRUE(zk::configgen::write_if_changed(file, "one"));
  const auto first_time = fs::last_write_time(file);
  fs::last_write_time(file, first_time - std::chrono::hours(1));
  const auto backdated = fs::last_write_time(file);
  ASSERT_TRUE(zk::configgen::write_if_changed(file, "one"));
  EXPECT_EQ(fs::last_write_time(file), backdated);
  ASSERT_TRUE(zk::configgen::write_if_changed(file, "two"));
  EXPECT_EQ(text(*zk::configgen::read_file(file)), "two");
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  fs::remove(file);
}

}  // namespace
