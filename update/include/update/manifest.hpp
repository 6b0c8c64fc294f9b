#pragma once
// The release manifest (update/README.md): its signature checked over the raw bytes first,
// then its fields against what the running shell expects.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/semver.hpp"
#include "update/minisign.hpp"

namespace zk::update {

inline constexpr std::size_t kManifestLimit = std::size_t{64} * 1024;
inline constexpr std::size_t kSignatureLimit = std::size_t{4} * 1024;
inline constexpr std::uint64_t kArtifactLimit = std::uint64_t{1} << 30;

// The platforms a manifest can name.
inline constexpr std::string_view kLinuxDeb = "linux-x86_64-deb";
inline constexpr std::string_view kWindowsInstaller = "windows-x86_64-installer";

struct Artifact {
  std::string url;  // https
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
};

// What the running shell expects of a manifest.
struct Expectations {
  std::string product;  // the application identifier
  std::string channel;
  std::string platform;  // kLinuxDeb, kWindowsInstaller
  SemVer running;
  std::optional<SemVer> highest_accepted;  // the profile's rollback guard
  std::chrono::sys_seconds now;
};

// An accepted manifest, reduced to what the shell acts on.
struct Offer {
  SemVer version;
  std::string version_text;  // as the manifest wrote it
  Artifact artifact;         // the running platform's
  std::chrono::sys_seconds expires;
  std::string notes;
};

// Why a manifest was not taken. kNotNewer: a valid manifest of the running version or an older
// one, which is no fault (nothing to do until the next check); kFault: anything else.
struct Refusal {
  enum Kind { kFault, kNotNewer } kind = kFault;
  std::string message;
};
using Checked = std::expected<Offer, Refusal>;

// RFC 3339 date and time ("2026-12-17T09:00:00Z", "…T10:00:00.5+01:00"), to whole seconds.
Result<std::chrono::sys_seconds> parse_rfc3339(std::string_view text);
std::string format_rfc3339(std::chrono::sys_seconds time);

// The whole check of what a server sent: both sizes, the signature over the raw bytes by
// one of `keys` (before anything reads them), then check_fields.
Checked check_manifest(std::span<const std::uint8_t> manifest, std::string_view signature,
                       std::span<const PublicKey> keys, const Expectations& expected);

// The field rules, over bytes whose signature has been verified. The version's rules come
// last, so that kNotNewer speaks for a manifest that is otherwise valid.
Checked check_fields(std::span<const std::uint8_t> manifest, const Expectations& expected);

}  // namespace zk::update
