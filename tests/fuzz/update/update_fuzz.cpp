// What an update server sends: the input is a signature file and a manifest (split at the
// first NUL). No crash, no sanitizer report; the signature check refuses with a reason (no
// key signs anything here); the field rules, run on the manifest as if it were verified,
// accept only what they promise: a newer https artifact of a bounded size with a SHA-256.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "require.hpp"
#include "update/manifest.hpp"

using zk::fuzz::require;

namespace {

const zk::update::Expectations& expected() {
  static const zk::update::Expectations value{
      .product = "com.zelkora.merchant",
      .channel = "stable",
      .platform = std::string(zk::update::kLinuxDeb),
      .running = *zk::SemVer::parse("1.0.2"),
      .highest_accepted = *zk::SemVer::parse("1.0.3"),
      .now = std::chrono::sys_days(std::chrono::year(2026) / 12 / 17)};
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const auto nul = std::ranges::find(input, std::uint8_t{0});
  const std::string_view signature(reinterpret_cast<const char*>(data),
                                   static_cast<std::size_t>(nul - input.begin()));
  const auto manifest = nul == input.end() ? input.last(0) : input.subspan(signature.size() + 1);

  static const auto keys = zk::update::parse_public_keys(
      std::vector<std::string>{"RWQREPLACExTHISxPLACEHOLDERxWITHxTHExRELEASExPUBLICxKEYx"});
  require(keys.has_value());
  const auto checked = zk::update::check_manifest(manifest, signature, *keys, expected());
  require(!checked && checked.error().kind == zk::update::Refusal::kFault &&
          !checked.error().message.empty());

  if (const auto offer = zk::update::check_fields(manifest, expected())) {
    require(offer->version > expected().running && offer->version >= *expected().highest_accepted);
    require(offer->artifact.url.starts_with("https://"));
    require(offer->artifact.size > 0 && offer->artifact.size <= zk::update::kArtifactLimit);
    require(offer->artifact.sha256.size() == 64);
    require(offer->expires > expected().now);
  } else {
    require(!offer.error().message.empty());
  }
  return 0;
}
