#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "base/random.hpp"

namespace zk {

Result<void> fill_random(std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    // getrandom may return fewer bytes than asked (requests over 256 bytes can be cut short
    // by a signal) and fails with EINTR when interrupted before any byte.
    ssize_t got = ::getrandom(buffer.data() + filled, buffer.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("getrandom failed: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace zk
