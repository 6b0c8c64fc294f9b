/*
 * Makes a key of 20 printable characters from 16 random bytes, passing failures on.
 */
#include <array>

#include "base/random.hpp"
#include "base/z85.hpp"

namespace zk {

Result<std::string> new_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto filled = fill_random(bytes); !filled) return std::unexpected(filled.error());
  return z85::encode(bytes);
}

}  // namespace zk
