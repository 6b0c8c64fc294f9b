#pragma once
// The operating system's cryptographic random source.

#include <cstdint>
#include <span>
#include <string>

#include "base/result.hpp"

namespace zk {

// Fills the whole buffer from the OS generator (getrandom on Linux, ProcessPrng on Windows).
// Fails only when the OS refuses; a partial fill is never reported as success.
Result<void> fill_random(std::span<std::uint8_t> buffer);

// The per-process key that every page call must carry: 16 random bytes as 20 Z85 characters.
Result<std::string> new_invoke_key();

}  // namespace zk
