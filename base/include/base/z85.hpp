#pragma once
// Z85 (ZeroMQ RFC 32, https://rfc.zeromq.org/spec/32/): binary to printable text, four
// bytes to five characters.

#include <cstdint>
#include <span>
#include <string>

#include "base/result.hpp"

namespace zk::z85 {

// The 85 characters in digit order.
inline constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// Each group of four bytes, read as a big-endian 32-bit number, becomes five base-85 digits,
// most significant first. Fails when the length is not a multiple of four.
Result<std::string> encode(std::span<const std::uint8_t> data);

}  // namespace zk::z85
