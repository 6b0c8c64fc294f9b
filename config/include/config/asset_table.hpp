#pragma once
// The frontend files compiled into the program, each one Brotli stream, decompressed per
// look-up; and the raw default window icon.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zk::config {

// 8-bit RGBA, rows top to bottom without gaps, alpha not premultiplied.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> pixels;  // width * height * 4 bytes of constant data
};

// The answer to a request at the application's own local origin.
struct ResolvedAsset {
  std::string key;
  std::vector<std::uint8_t> bytes;
  std::string content_type;
};

class AssetTable {
 public:
  // Key ("/" + path under the frontend folder) to the compressed stream.
  using Entries = std::map<std::string, std::span<const std::uint8_t>, std::less<>>;

  AssetTable() = default;
  explicit AssetTable(Entries entries) : entries_(std::move(entries)) {}

  const Entries& entries() const { return entries_; }

  // The decompressed content of the entry whose key equals `key` byte for byte; nothing
  // when there is no such entry or its stream is damaged or cut short.
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const;

  // Script and style hashes for a page: the global ones and the page's own. No
  // content-security policy is configured, so no hashes are ever computed.
  std::vector<std::string> csp_hashes(std::string_view page_key) const;

  // Answers a request path of the local origin: strip one trailing "/", percent-decode;
  // empty becomes "index.html", otherwise drop one leading "/" (P). Then the first entry
  // of "/P", "/P.html", "/P/index.html", "/index.html" that yields content.
  std::optional<ResolvedAsset> resolve_request_path(std::string_view path) const;

  // The content type served for a key, by its extension.
  static std::string_view content_type_for(std::string_view key);

 private:
  Entries entries_;
  std::vector<std::string> global_csp_hashes_;
  std::map<std::string, std::vector<std::string>, std::less<>> page_csp_hashes_;
};

}  // namespace zk::config
