// Any configuration text: no crash, no sanitizer report; a refusal names what it refuses, and
// a configuration that is accepted is emitted as the build step emits it. The first byte
// picks the product or the development rules; the configuration's folder is an empty one.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "configgen.hpp"
#include "require.hpp"

namespace {

using zk::fuzz::require;

const std::filesystem::path& empty_folder() {
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() / "zk-config-fuzz";
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  zk::configgen::Options options;
  options.product_build = (data[0] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto model = zk::configgen::parse_config(text, empty_folder(), options);
  if (!model) {
    require(!model.error().message.empty());
    return 0;
  }
  require(!model->settings.config.identifier.empty());
  if (options.product_build) {
    require(!model->settings.config.development_trust.has_value() &&
            !model->settings.config.development_record_hand_offs);
  }
  const std::string source = zk::configgen::config_source(*model);
  require(!source.empty());
  return 0;
}
