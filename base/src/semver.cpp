/*
 * Parses, prints and orders semantic versions. Parsing cuts the text from the right, build
 * metadata first and then the pre-release, and what remains must be three numbers; the first
 * broken rule ends it with a message naming the part. Pre-release identifiers stay as text, so
 * their order is worked out at comparison time.
 */
#include "base/semver.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace zk {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True for empty text as well, so both parsing helpers reject an empty part before asking.
bool is_numeric(std::string_view id) { return std::ranges::all_of(id, is_digit); }

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// <numeric identifier>: "0", or a digit 1-9 followed by digits; must fit 64 bits.
Result<std::uint64_t> parse_number(std::string_view part, const char* what) {
  if (part.empty()) return fail(std::string(what) + " version is empty");
  if (!is_numeric(part))
    return fail(std::string(what) + " version " + quoted(part) + " is not a number");
  if (part.size() > 1 && part.front() == '0') {
    return fail(std::string(what) + " version " + quoted(part) + " has a leading zero");
  }
  std::uint64_t value = 0;
  // Only digits get this far, so what can still fail is a value above 18446744073709551615.
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) {
    return fail(std::string(what) + " version " + quoted(part) + " is too large");
  }
  return value;
}

// Splits at the dots: "alpha.1" gives "alpha" and "1". An empty part, or a leading, trailing or
// doubled dot, yields an empty identifier and fails.
Result<std::vector<std::string>> parse_identifiers(std::string_view part, bool pre_release) {
  const char* what = pre_release ? "pre-release" : "build metadata";
  std::vector<std::string> ids;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = part.find('.', start);
    std::string_view id =
        part.substr(start, dot == std::string_view::npos ? part.npos : dot - start);
    if (id.empty()) return fail(std::string("empty ") + what + " identifier");
    if (!std::ranges::all_of(id, is_identifier_char)) {
      return fail(std::string(what) + " identifier " + quoted(id) +
                  " has a character other than [0-9A-Za-z-]");
    }
    // Numeric pre-release identifiers must not have leading zeros; build metadata may.
    if (pre_release && id.size() > 1 && id.front() == '0' && is_numeric(id)) {
      return fail(std::string(what) + " identifier " + quoted(id) + " has a leading zero");
    }
    ids.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return ids;
}

// Numeric identifiers without leading zeros compare by length first, then digit by digit,
// which needs no integer conversion and so has no overflow.
std::weak_ordering compare_identifiers(const std::string& a, const std::string& b) {
  const bool a_num = is_numeric(a);
  const bool b_num = is_numeric(b);
  if (a_num && b_num) {
    // "9" ranks below "10" because it is shorter; plain text order would put "10" first.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // A numeric identifier ranks below one with a letter or hyphen, so "99" comes before "a".
  if (a_num != b_num) return a_num ? std::weak_ordering::less : std::weak_ordering::greater;
  return a.compare(b) <=> 0;  // ASCII order
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  if (text.empty()) return fail("empty version");
  SemVer v;
  std::string_view core = text;
  // The plus must be looked for before the dash, because build metadata may hold dashes: in
  // "1.0.0+a-b" the dash starts no pre-release.
  std::size_t plus = core.find('+');
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(core.substr(plus + 1), false);
    if (!build) return std::unexpected(build.error());
    v.build = std::move(*build);
    core = core.substr(0, plus);
  }
  // Only the first dash separates, so "1.0.0-a-b" has the single identifier "a-b".
  std::size_t dash = core.find('-');
  if (dash != std::string_view::npos) {
    auto pre = parse_identifiers(core.substr(dash + 1), true);
    if (!pre) return std::unexpected(pre.error());
    v.pre_release = std::move(*pre);
    core = core.substr(0, dash);
  }
  std::size_t dot1 = core.find('.');
  std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : core.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || core.find('.', dot2 + 1) != std::string_view::npos) {
    return fail("version core " + quoted(core) + " is not MAJOR.MINOR.PATCH");
  }
  auto major = parse_number(core.substr(0, dot1), "major");
  if (!major) return std::unexpected(major.error());
  auto minor = parse_number(core.substr(dot1 + 1, dot2 - dot1 - 1), "minor");
  if (!minor) return std::unexpected(minor.error());
  auto patch = parse_number(core.substr(dot2 + 1), "patch");
  if (!patch) return std::unexpected(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string SemVer::to_string() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre_release.size(); ++i) out += (i == 0 ? "-" : ".") + pre_release[i];
  for (std::size_t i = 0; i < build.size(); ++i) out += (i == 0 ? "+" : ".") + build[i];
  return out;
}

// Build metadata takes no part, so "1.0.0+a" and "1.0.0+b" are equivalent without being the same,
// hence the weak ordering.
std::weak_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A version without pre-release ranks above any with one.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // false orders before true, so the side without a pre-release is the greater; if both lack
    // one, they are equivalent.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifiers(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  // With all shared identifiers equal, the longer list ranks higher: "alpha" comes before
  // "alpha.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

// Stricter than the ordering: build metadata must match too.
bool SemVer::identical(const SemVer& other) const {
  return major == other.major && minor == other.minor && patch == other.patch &&
         pre_release == other.pre_release && build == other.build;
}

}  // namespace zk
