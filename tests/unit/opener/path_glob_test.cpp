// Path patterns by POSIX file-name rules: wildcards never cross "/".
#include <gtest/gtest.h>

#include <string_view>

#include "base/glob.hpp"

namespace zk::glob {
namespace {

// Feeds pairs of a pattern and a path to match_posix_path and compares each answer with the one
// written in the row. One parameterized test body serves the whole table, so a new rule needs just
// another row.
struct PathCase {
  std::string_view pattern;
  std::string_view path;
  bool matches;
};

class PosixPathGlob : public testing::TestWithParam<PathCase> {};

TEST_P(PosixPathGlob, MatchesByComponents) {
  const PathCase& c = GetParam();
  EXPECT_EQ(match_posix_path(c.pattern, c.path), c.matches)
      << "pattern " << c.pattern << " path " << c.path;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PosixPathGlob,
    testing::Values(PathCase{"/home/u/*", "/home/u/report.pdf", true},
                    PathCase{"/home/u/*", "/home/u/", true},      // "*" may be empty
                    PathCase{"/home/u/*", "/home/u/a/b", false},  // "*" does not cross "/"
                    PathCase{"/home/*/x", "/home/u/x", true},
                    PathCase{"/home/*/x", "/home/u/v/x", false},
                    PathCase{"/home/u/*.pdf", "/home/u/a.pdf", true},
                    PathCase{"/home/u/*.pdf", "/home/u/a.pdf/b", false},
                    PathCase{"/home/u/?.txt", "/home/u/a.txt", true},
                    PathCase{"/home/u/?.txt", "/home/u/ab.txt", false},
                    PathCase{"/home/u/[ab].txt", "/home/u/b.txt", true},
                    PathCase{"/home/u/[!ab].txt", "/home/u/b.txt", false},
                    PathCase{"/*", "/etc", true}, PathCase{"/*", "/etc/passwd", false},
                    PathCase{"*", "relative", true}, PathCase{"*", "/absolute", false},
                    PathCase{"/a/b", "/a/b", true}, PathCase{"/a/b", "/a/b/", false},
                    PathCase{"/A/b", "/a/b", false},  // case-sensitive
                    PathCase{"", "", true}, PathCase{"", "/", false}));

}  // namespace
}  // namespace zk::glob
