#pragma once
// Errors are values: every fallible operation of the portable code returns Result<T>.

#include <expected>
#include <string>
#include <utility>

namespace zk {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace zk
