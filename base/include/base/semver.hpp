#pragma once
// Semantic Versioning 2.0.0 (https://semver.org/spec/v2.0.0.html): parsing, printing and
// ordering by precedence.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace zk {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Dot-separated identifiers after "-" and after "+"; empty when the part is absent.
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  // Parses the whole text (no surrounding spaces, no "v" prefix).
  static Result<SemVer> parse(std::string_view text);
  // The canonical text: "1.0.2", "1.0.0-rc.1+build.5".
  std::string to_string() const;

  // Comparison is by precedence (spec item 11): build metadata does not take part, so
  // 1.0.0+a == 1.0.0+b. Use `identical` to compare every part.
  friend std::weak_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) {
    return (a <=> b) == std::weak_ordering::equivalent;
  }
  bool identical(const SemVer& other) const;
};

}  // namespace zk
