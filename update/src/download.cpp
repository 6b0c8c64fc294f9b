// The artifact's file: resumable, checked against the signed manifest before it is kept.

#include "update/download.hpp"

#include <sodium.h>

#include <array>
#include <system_error>

namespace zk::update {
namespace {

namespace fs = std::filesystem;

// High half first, so 0x5A gives "5a". Lower case matters: digests are compared as text with the
// manifest's.
std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 0xF];
  }
  return text;
}

// Joined as text, since replace_extension() would take the ".3" of "1.0.3" for an extension.
fs::path final_path(const fs::path& folder, const Offer& offer, std::string_view extension) {
  return folder / (offer.version_text + std::string(extension));
}

}  // namespace

Result<std::string> file_sha256(const fs::path& file) {
  if (sodium_init() < 0) return fail("libsodium could not start");
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot read " + file.string());
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::array<char, 65536> buffer{};
  // The last read comes up short and sets eof and fail, yet its bytes count: 70000 bytes are
  // hashed as 65536 and then 4464. That is why only bad() is treated as a read error below.
  while (in) {
    in.read(buffer.data(), buffer.size());
    const auto n = static_cast<std::size_t>(in.gcount());
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()), n);
  }
  if (in.bad()) return fail("cannot read " + file.string());
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&state, digest.data());
  return hex(digest);
}

std::optional<fs::path> kept_artifact(const fs::path& folder, const Offer& offer,
                                      std::string_view extension) {
  fs::path kept = final_path(folder, offer, extension);
  std::error_code error;
  if (!fs::is_regular_file(kept, error)) return std::nullopt;
  const auto size = fs::file_size(kept, error);
  auto digest = file_sha256(kept);
  // A file that cannot be measured or read counts as wrong too and is removed below, so that a
  // fresh download can take its place.
  if (!error && size == offer.artifact.size && digest && *digest == offer.artifact.sha256) {
    return kept;
  }
  fs::remove(kept, error);
  return std::nullopt;
}

void remove_other_versions(const fs::path& folder, std::string_view version,
                           std::string_view extension) {
  // Whole names are compared, so keeping 1.0.3 does not keep 1.0.30. The folder must hold nothing
  // but updates, as anything else in it is removed, subfolders included.
  const fs::path kept = std::string(version) + std::string(extension);
  const fs::path partial = std::string(version) + ".partial";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const fs::path name = entry.path().filename();
    if (name != kept && name != partial) fs::remove_all(entry.path(), error);
  }
}

Result<PartialDownload> PartialDownload::open(const fs::path& folder, const Offer& offer,
                                              std::string_view extension) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail("cannot create " + folder.string() + ": " + error.message());
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
  const fs::path partial = folder / (offer.version_text + ".partial");
  std::uint64_t written = 0;
  if (fs::is_regular_file(partial, error)) {
    written = fs::file_size(partial, error);
    // A file of exactly the full size stays, and complete() then reports it. When file_size()
    // fails it returns the largest value, so written has to be reset.
    if (error || written > offer.artifact.size) {
      fs::remove(partial, error);
      written = 0;
    }
  }
  return PartialDownload(partial, final_path(folder, offer, extension), offer.artifact, written);
}

std::optional<std::string> PartialDownload::range() const {
  if (written_ == 0) return std::nullopt;
  // Byte positions count from zero: with 4096 bytes kept, "bytes=4096-" asks for the 4097th
  // onward.
  return "bytes=" + std::to_string(written_) + "-";
}

Result<void> PartialDownload::begin(unsigned status, std::optional<std::uint64_t> range_start) {
  std::ios::openmode mode = std::ios::binary;
  // Bytes from any other start would leave a gap or an overlap in the file, so such a 206 is
  // refused.
  if (status == 206 && range_start && *range_start == written_) {
    mode |= std::ios::app;
  } else if (status == 200) {
    mode |= std::ios::trunc;
    // A server may ignore the Range header and send the whole file; the count goes back to zero
    // with the truncated file.
    written_ = 0;
  } else if (status == 416) {
    return discard("the server has fewer bytes than were kept");
  } else {
    return fail("the server answered " + std::to_string(status) +
                (status == 206 ? " for another range" : ""));
  }
  out_.open(partial_, mode);
  if (!out_) return fail("cannot write " + partial_.string());
  return {};
}

Result<void> PartialDownload::write(std::span<const std::uint8_t> bytes) {
  // written_ never exceeds the size, through open() and this test, so the subtraction cannot wrap.
  if (bytes.size() > expected_.size - written_) {
    return discard("more bytes than the manifest's " + std::to_string(expected_.size));
  }
  out_.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  if (!out_) return fail("cannot write " + partial_.string());
  written_ += bytes.size();
  return {};
}

Result<fs::path> PartialDownload::finish() {
  // Closing flushes the buffered tail, which file_sha256() must find on disk as it opens the file
  // anew.
  if (out_.is_open()) {
    out_.close();
    if (out_.fail()) return fail("cannot write " + partial_.string());
  }
  // Too short is no reason to delete: the partial file stays and the next try resumes it.
  if (written_ != expected_.size) {
    return fail("the download ended after " + std::to_string(written_) + " of " +
                std::to_string(expected_.size) + " bytes");
  }
  auto digest = file_sha256(partial_);
  if (!digest) return std::unexpected(digest.error());
  if (*digest != expected_.sha256) {
    auto discarded = discard("its SHA-256 is not the manifest's");
    return std::unexpected(discarded.error());
  }
  std::error_code error;
  fs::rename(partial_, final_, error);
  if (error) return fail("cannot keep " + final_.string() + ": " + error.message());
  return final_;
}

Result<void> PartialDownload::discard(const std::string& why) {
  // Closed first, because a file held open by the stream cannot be removed on Windows.
  if (out_.is_open()) out_.close();
  std::error_code error;
  fs::remove(partial_, error);
  written_ = 0;
  return fail("the download was deleted: " + why);
}

}  // namespace zk::update
