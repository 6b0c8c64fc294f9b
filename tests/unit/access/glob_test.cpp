// Label globs and the "*"-only URL globs.

#include "base/glob.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace zk::glob {
namespace {

struct GlobCase {
  const char* pattern;
  const char* text;
  bool matches;

  // GoogleTest finds this through argument-dependent lookup and prints the pattern and text of a
  // case, where it would otherwise dump the bytes of the struct.
  friend void PrintTo(const GlobCase& c, std::ostream* os) {
    *os << "'" << c.pattern << "' on '" << c.text << "'";
  }
};

class LabelGlob : public ::testing::TestWithParam<GlobCase> {};

TEST_P(LabelGlob, Matches) {
  const GlobCase& c = GetParam();
  EXPECT_EQ(match_label(c.pattern, c.text), c.matches)
      << "pattern '" << c.pattern << "' label '" << c.text << "'";
}

// In "a*b*c" on "aXbYbZc" the first star takes "X" and the second "YbZ"; stopping the second at
// "Y" would leave "bZc" with no "c" to start it, so the matcher must go on. "w[0-9]" refuses "w10"
// because a class takes one character and "0" is left over. A "]" right after "[" or "[!" is a
// member of the class, and a "-" before the closing "]" stands for itself. A star also crosses
// "/".
INSTANTIATE_TEST_SUITE_P(
    Cases, LabelGlob,
    ::testing::Values(
        // Literal, whole label, case-sensitive.
        GlobCase{"main", "main", true}, GlobCase{"main", "Main", false},
        GlobCase{"main", "main2", false}, GlobCase{"main", "xmain", false},
        GlobCase{"main", "mai", false}, GlobCase{"", "", true}, GlobCase{"", "a", false},
        // "*": any run, the empty one included; backtracking over several stars.
        GlobCase{"*", "", true}, GlobCase{"*", "anything", true}, GlobCase{"ma*", "main", true},
        GlobCase{"ma*", "ma", true}, GlobCase{"*in", "main", true}, GlobCase{"*in", "mainx", false},
        GlobCase{"m*n", "mn", true}, GlobCase{"a*b*c", "aXbYbZc", true},
        GlobCase{"a*b*c", "aXbYbZ", false}, GlobCase{"**", "x", true},
        GlobCase{"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        // "?": exactly one character.
        GlobCase{"m?in", "main", true}, GlobCase{"m?in", "min", false},
        GlobCase{"????", "main", true}, GlobCase{"?", "", false},
        // Classes, ranges and negation.
        GlobCase{"[mn]ain", "main", true}, GlobCase{"[mn]ain", "nain", true},
        GlobCase{"[mn]ain", "Main", false}, GlobCase{"w[0-9]", "w7", true},
        GlobCase{"w[0-9]", "wa", false}, GlobCase{"w[0-9]", "w10", false},
        GlobCase{"w[a-cx-z]", "wy", true}, GlobCase{"w[a-cx-z]", "wd", false},
        GlobCase{"[!x]ain", "main", true}, GlobCase{"[!m]ain", "main", false},
        GlobCase{"[!a-z]", "Q", true}, GlobCase{"[!a-z]", "q", false}, GlobCase{"[]]", "]", true},
        GlobCase{"[!]]", "]", false}, GlobCase{"[!]]", "a", true}, GlobCase{"[a-]", "-", true},
        GlobCase{"[a-]", "b", false}, GlobCase{"pane-[0-9]*", "pane-12", true},
        GlobCase{"pane-[0-9]*", "pane-x", false},
        // An unclosed "[" is an ordinary character.
        GlobCase{"[ab", "[ab", true}, GlobCase{"[ab", "a", false}, GlobCase{"a[", "a[", true},
        // Special characters of other glob dialects are literal here.
        GlobCase{"a\\*", "a\\xyz", true}, GlobCase{"a/b", "a/b", true},
        GlobCase{"*", "a/b", true}));

class UrlGlobCases : public ::testing::TestWithParam<GlobCase> {};

// The compiled UrlGlob and the one-shot match_url() have to give the same answer for each case.
TEST_P(UrlGlobCases, Matches) {
  const GlobCase& c = GetParam();
  EXPECT_EQ(UrlGlob(c.pattern).matches(c.text), c.matches)
      << "pattern '" << c.pattern << "' url '" << c.text << "'";
  EXPECT_EQ(match_url(c.pattern, c.text), c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlGlobCases,
    ::testing::Values(
        // The opener's default URL scope.
        GlobCase{"https://*", "https://example.com/a?b#c", true},
        GlobCase{"https://*", "http://example.com/", false},
        GlobCase{"http://*", "https://example.com/", false},
        GlobCase{"mailto:*", "mailto:a@example.com", true}, GlobCase{"mailto:*", "mailto:", true},
        GlobCase{"tel:*", "tel:+15550100", true}, GlobCase{"tel:*", "javascript:tel:1", false},
        GlobCase{"https://*", "HTTPS://example.com", false},  // case-sensitive
        // Only "*" is special: "?" and "[" are literal.
        GlobCase{"https://a.test/?x=*", "https://a.test/?x=1", true},
        GlobCase{"https://a.test/?x=*", "https://a.test/yx=1", false},
        GlobCase{"https://[ab].test/", "https://[ab].test/", true},
        GlobCase{"https://[ab].test/", "https://a.test/", false},
        // Anchored at both ends; pieces in order, not overlapping.
        GlobCase{"https://*.example.com/*", "https://a.example.com/", true},
        GlobCase{"https://*.example.com/*", "https://a.example.com.evil.test/", false},
        GlobCase{"https://*.example.com/*", "https://example.com/", false},
        GlobCase{"*.com", "a.com", true}, GlobCase{"*.com", "a.com.org", false},
        GlobCase{"a*a", "a", false}, GlobCase{"a*a", "aa", true}, GlobCase{"ab*bc", "abc", false},
        GlobCase{"*b*b*", "abab", true}, GlobCase{"*b*b*", "ab", false},
        GlobCase{"exact", "exact", true}, GlobCase{"exact", "exactly", false},
        GlobCase{"*", "", true}, GlobCase{"", "", true}, GlobCase{"", "x", false}));

}  // namespace
}  // namespace zk::glob
