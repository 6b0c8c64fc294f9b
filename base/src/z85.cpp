/*
 * Writes each big-endian 4-byte group as five base-85 digits, without padding: other sizes fail
 * and empty input gives an empty string.
 */
#include "base/z85.hpp"

namespace zk::z85 {

Result<std::string> encode(std::span<const std::uint8_t> data) {
  if (data.size() % 4 != 0) return fail("Z85 input length is not a multiple of 4");
  std::string out;
  out.reserve(data.size() / 4 * 5);
  for (std::size_t i = 0; i < data.size(); i += 4) {
    std::uint32_t value = (std::uint32_t{data[i]} << 24) | (std::uint32_t{data[i + 1]} << 16) |
                          (std::uint32_t{data[i + 2]} << 8) | std::uint32_t{data[i + 3]};
    char group[5];
    // Remainders come lowest digit first, so the group fills backwards; 85^5 exceeds 2^32, so five
    // digits suffice.
    for (int digit = 4; digit >= 0; --digit) {
      group[digit] = kAlphabet[value % 85];
      value /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

}  // namespace zk::z85
