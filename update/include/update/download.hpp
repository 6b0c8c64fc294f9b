#pragma once
// The artifact's file in the cache: `<folder>/<version>.partial` while it arrives (kept
// between tries, so that a cut download resumes with a Range request), renamed to
// `<folder>/<version><extension>` only once its size and SHA-256 are those of the signed
// manifest. A file that turns out wrong is deleted.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>

#include "base/result.hpp"
#include "update/manifest.hpp"

namespace zk::update {

// The SHA-256 of a file, as 64 lower-case hexadecimal digits.
Result<std::string> file_sha256(const std::filesystem::path& file);

// The kept file of `offer` when it is there and intact; a kept file that is not (another
// size or digest) is deleted.
std::optional<std::filesystem::path> kept_artifact(const std::filesystem::path& folder,
                                                   const Offer& offer, std::string_view extension);

// Removes everything in the folder that is not `version`'s kept package or partial file: the
// packages of versions that a newer one replaced.
void remove_other_versions(const std::filesystem::path& folder, std::string_view version,
                           std::string_view extension);

class PartialDownload {
 public:
  // Creates the folder (owner only) when it is missing. The bytes of an earlier try are kept
  // for resuming unless there are more than the artifact has.
  static Result<PartialDownload> open(const std::filesystem::path& folder, const Offer& offer,
                                      std::string_view extension);

  // Where the next request starts: the bytes already there.
  std::uint64_t offset() const { return written_; }
  // All the bytes are there already (an earlier try ended before its check): finish() needs
  // no request.
  bool complete() const { return written_ == expected_.size; }
  // The Range header value for the next request, when it resumes.
  std::optional<std::string> range() const;

  // The answer's start: 206 whose Content-Range starts at offset() appends; 200 starts over.
  // 416 (the range is past the server's end) deletes the partial file; anything else fails
  // and keeps it for the next try.
  Result<void> begin(unsigned status, std::optional<std::uint64_t> range_start);
  // More bytes of the answer. More than the artifact's size fails and deletes the file.
  Result<void> write(std::span<const std::uint8_t> bytes);
  // The answer ended: size and SHA-256 checked, then renamed. A mismatch deletes the file.
  Result<std::filesystem::path> finish();

  const std::filesystem::path& partial_path() const { return partial_; }

 private:
  PartialDownload(std::filesystem::path partial, std::filesystem::path final_path,
                  Artifact expected, std::uint64_t written)
      : partial_(std::move(partial)),
        final_(std::move(final_path)),
        expected_(std::move(expected)),
        written_(written) {}
  Result<void> discard(const std::string& why);

  std::filesystem::path partial_;
  std::filesystem::path final_;
  Artifact expected_;
  std::uint64_t written_ = 0;
  std::ofstream out_;
};

}  // namespace zk::update
