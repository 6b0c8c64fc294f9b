#pragma once
// Brotli (RFC 7932) decompression of whole streams held in memory.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zk::brotli {

// Decompresses one complete Brotli stream. Nothing when the stream is damaged, ends early,
// or is followed by extra bytes.
std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stream);

}  // namespace zk::brotli
