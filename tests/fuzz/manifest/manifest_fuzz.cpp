// Any file text: no crash, no sanitizer report; read as JSON the way the build step reads a
// manifest or capability file, then as both, and every refusal says why.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "access/manifest_io.hpp"
#include "require.hpp"

using zk::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto document =
      nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) {
    return 0;
  }
  if (const auto manifest = zk::access::parse_manifest(document)) {
    require(!manifest->first.empty());
  } else {
    require(!manifest.error().message.empty());
  }
  if (const auto capability = zk::access::parse_capability(document); !capability) {
    require(!capability.error().message.empty());
  }
  return 0;
}
