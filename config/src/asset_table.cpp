/*
 * Serves the embedded frontend: a request path is trimmed and decoded, tried as several keys in
 * turn, and the first stream that decompresses is returned with a content type chosen from its
 * key. Each look-up decompresses afresh and leaves the table unchanged, so no content is cached
 * between requests.
 */
#include "config/asset_table.hpp"

#include <array>
#include <utility>

#include "base/brotli.hpp"

namespace zk::config {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding as the URL Standard defines it: a "%" not followed by two hex digits
// stays as it is.
std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // The bound leaves room for both digits: for "%41" at i = 0, 2 < 3 holds, while a trailing
    // "%4" is copied as it is.
    if (input[i] == '%' && i + 2 < input.size()) {
      const int high = hex_value(input[i + 1]);
      const int low = hex_value(input[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        // Steps past the digits, so the result is not decoded again: "%2541" gives "%41".
        i += 2;
        continue;
      }
    }
    out.push_back(input[i]);
  }
  return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> AssetTable::lookup(std::string_view key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return zk::brotli::decompress(it->second);
}

std::vector<std::string> AssetTable::csp_hashes(std::string_view page_key) const {
  std::vector<std::string> hashes = global_csp_hashes_;
  if (auto it = page_csp_hashes_.find(page_key); it != page_csp_hashes_.end()) {
    hashes.insert(hashes.end(), it->second.begin(), it->second.end());
  }
  return hashes;
}

std::optional<ResolvedAsset> AssetTable::resolve_request_path(std::string_view path) const {
  // Done before decoding, so an encoded "%2F" at the end is not stripped.
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  std::string p;
  if (decoded.empty()) {
    p = "index.html";
  } else {
    p = decoded.starts_with('/') ? decoded.substr(1) : decoded;
  }
  // "/docs/" tries "/docs", "/docs.html", "/docs/index.html", then the start page, so even a
  // request for a missing image can be answered with "/index.html" as text/html.
  const std::array<std::string, 4> candidates = {"/" + p, "/" + p + ".html",
                                                 "/" + p + "/index.html", "/index.html"};
  for (const std::string& key : candidates) {
    // A damaged stream counts as missing here: the next key is tried.
    if (auto bytes = lookup(key)) {
      return ResolvedAsset{key, std::move(*bytes), std::string(content_type_for(key))};
    }
  }
  return std::nullopt;
}

std::string_view AssetTable::content_type_for(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},      {".htm", "text/html"},  {".js", "text/javascript"},
      {".mjs", "text/javascript"}, {".css", "text/css"},   {".json", "application/json"},
      {".svg", "image/svg+xml"},   {".png", "image/png"},  {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},     {".gif", "image/gif"},  {".webp", "image/webp"},
      {".ico", "image/x-icon"},    {".txt", "text/plain"}, {".wasm", "application/wasm"},
      {".woff2", "font/woff2"},    {".woff", "font/woff"},
  };
  const std::size_t slash = key.rfind('/');
  const std::size_t dot = key.rfind('.');
  // A dot before the last slash belongs to a folder: "/v1.2/readme" has no extension and gets the
  // fallback type.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const std::string_view extension = key.substr(dot);
    for (const auto& [ext, type] : kTypes) {
      if (ext == extension) return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace zk::config
