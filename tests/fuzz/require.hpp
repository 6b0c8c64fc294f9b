#pragma once
// The fuzz targets' property check: a broken property is a finding, reported with the check
// that failed and ended with abort() so libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>
#include <source_location>

namespace zk::fuzz {

inline void require(bool condition, std::source_location where = std::source_location::current()) {
  if (!condition) {
    std::fprintf(stderr, "property failed at %s:%u\n", where.file_name(),
                 static_cast<unsigned>(where.line()));
    std::abort();
  }
}

}  // namespace zk::fuzz
