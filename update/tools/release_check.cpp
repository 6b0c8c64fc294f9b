// zk-release-check: checks a signed release manifest with the shell's own verifier and field
// rules, and each named package against the manifest's size and SHA-256.
//
//   zk-release-check --manifest <file> --key <public key line> [--key …] --product <id>
//                    [--channel stable] [--running 0.0.0]
//                    [--artifact <platform>=<package file>]…
//
// Exit status 0 when everything holds; otherwise one line per fault on stderr and 1.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "update/download.hpp"
#include "update/manifest.hpp"

namespace {

namespace fs = std::filesystem;

// Reads at most limit + 1 bytes: a longer file comes back one byte over the limit instead of
// passing for one that fits exactly. Only a failure to open gives nullopt.
std::optional<std::string> read_text(const fs::path& file, std::size_t limit) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  text.resize(limit + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets the stream's fail bit, which is expected here; gcount()
  // tells how much really arrived.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

int usage() {
  std::fprintf(stderr,
               "usage: zk-release-check --manifest <file> --key <public key> [--key …] "
               "--product <id> [--channel <name>] [--running <version>] "
               "[--artifact <platform>=<file>]…\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string manifest_file;
  std::vector<std::string> key_lines;
  std::vector<std::pair<std::string, std::string>> artifacts;
  zk::update::Expectations expected;
  expected.channel = "stable";
  std::string running = "0.0.0";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Every option takes a value, so an option standing last has none and ends in the usage text.
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (arg == "--manifest") {
      manifest_file = value;
    } else if (arg == "--key") {
      key_lines.push_back(value);
    } else if (arg == "--product") {
      expected.product = value;
    } else if (arg == "--channel") {
      expected.channel = value;
    } else if (arg == "--running") {
      running = value;
    } else if (arg == "--artifact" && value.find('=') != std::string::npos) {
      // Splits at the first '=', so the file name may hold more of them: "p=a=b.zip" gives
      // platform "p" and file "a=b.zip".
      artifacts.emplace_back(value.substr(0, value.find('=')), value.substr(value.find('=') + 1));
    } else {
      return usage();
    }
  }
  if (manifest_file.empty() || key_lines.empty() || expected.product.empty()) return usage();

  auto keys = zk::update::parse_public_keys(key_lines);
  auto version = zk::SemVer::parse(running);
  // Bad keys or a bad version exit with 2, like a usage error, before any file is read.
  if (!keys || !version) {
    std::fprintf(stderr, "zk-release-check: %s\n",
                 (!keys ? keys.error() : version.error()).message.c_str());
    return 2;
  }
  expected.running = *version;
  // Taken once, so each platform is judged against the same moment.
  expected.now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const auto manifest = read_text(manifest_file, zk::update::kManifestLimit);
  const auto signature = read_text(manifest_file + ".minisig", zk::update::kSignatureLimit);
  if (!manifest || !signature) {
    std::fprintf(stderr, "zk-release-check: cannot read %s or its .minisig\n",
                 manifest_file.c_str());
    return 1;
  }
  // A view of the manifest exactly as read, without a copy; `manifest` must stay alive and
  // unchanged while it is in use.
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(manifest->data()), manifest->size());
  int faults = 0;
  // Every platform is checked the way a shell of that platform would.
  for (const auto& [platform, file] : artifacts) {
    // Only the platform changes between rounds; product, channel, running version and time are
    // shared.
    expected.platform = platform;
    auto offer = zk::update::check_manifest(bytes, *signature, *keys, expected);
    if (!offer) {
      std::fprintf(stderr, "zk-release-check: %s: %s\n", platform.c_str(),
                   offer.error().message.c_str());
      // A fault is counted and the loop goes on, so one run reports every failing platform.
      ++faults;
      continue;
    }
    std::error_code error;
    const auto size = fs::file_size(file, error);
    auto digest = zk::update::file_sha256(file);
    // The order matters: `error` is tested before `size`, which means nothing after a failed
    // file_size(), and `digest` is tested before it is dereferenced. A missing package thus ends
    // as a mismatch rather than an exception.
    if (error || size != offer->artifact.size || !digest || *digest != offer->artifact.sha256) {
      std::fprintf(stderr, "zk-release-check: %s: %s is not the package the manifest names\n",
                   platform.c_str(), file.c_str());
      ++faults;
      continue;
    }
    std::printf("%s %s: %s (%llu bytes)\n", platform.c_str(), offer->version_text.c_str(),
                offer->artifact.url.c_str(), static_cast<unsigned long long>(offer->artifact.size));
  }
  // The manifest's signature is checked only inside the loop, so without an --artifact nothing has
  // been verified and zero faults would prove nothing; hence 2 instead of success.
  if (artifacts.empty()) {
    std::fprintf(stderr, "zk-release-check: no --artifact to check\n");
    return 2;
  }
  return faults == 0 ? 0 : 1;
}
