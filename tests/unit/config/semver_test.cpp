/*
 * Drives the SemVer parser, printer and comparison operators through tables of version strings.
 * Accepted text must print back unchanged, and rejected text must yield an error whose message
 * contains a given fragment. Ordering is checked over a ranked chain, and equality is separated
 * from identity with versions that differ just in build metadata. A parse result is asserted
 * before it is dereferenced in nearly every case, since reading the value of a failed one is not
 * valid.
 */
#include <gtest/gtest.h>

#include "base/semver.hpp"

namespace {

using zk::SemVer;

TEST(SemVerTest, ParsesAndPrintsTheProductVersion) {
  auto version = SemVer::parse("1.0.2");
  ASSERT_TRUE(version) << version.error().message;
  EXPECT_EQ(version->major, 1u);
  EXPECT_EQ(version->minor, 0u);
  EXPECT_EQ(version->patch, 2u);
  EXPECT_TRUE(version->pre_release.empty());
  EXPECT_TRUE(version->build.empty());
  EXPECT_EQ(version->to_string(), "1.0.2");
}

TEST(SemVerTest, PrintsWhatItParsed) {
  // The entries sit at the edges of the grammar: 18446744073709551615 is 2^64 - 1, the largest
  // number accepted, and build metadata may keep leading zeros ("+001") where a numeric
  // pre-release identifier may not ("-01" is rejected below).
  for (const char* text :
       {"0.0.0", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x.7.z.92",
        "1.0.0-x-y-z.--", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
        "1.0.0+21AF26D3----117B344092BD", "1.0.0+001", "18446744073709551615.0.0"}) {
    auto version = SemVer::parse(text);
    ASSERT_TRUE(version) << text << ": " << version.error().message;
    EXPECT_EQ(version->to_string(), text);
  }
}

struct Rejected {
  const char* text;
  const char* message;  // substring of the error
};

TEST(SemVerTest, RejectsInvalidVersions) {
  const Rejected cases[] = {
      {"", "empty"},
      {"1", "MAJOR.MINOR.PATCH"},
      {"1.2", "MAJOR.MINOR.PATCH"},
      {"1.2.3.4", "MAJOR.MINOR.PATCH"},
      {"01.0.0", "leading zero"},
      {"1.00.0", "leading zero"},
      {"1.0.02", "leading zero"},
      {"1.0.0-01", "leading zero"},
      {"1.0.0-", "empty pre-release identifier"},
      {"1.0.0-a..b", "empty pre-release identifier"},
      {"1.0.0-a.", "empty pre-release identifier"},
      {"1.0.0+", "empty build metadata identifier"},
      {"1.0.0+a..b", "empty build metadata identifier"},
      {"1.0.0-a_b", "character"},
      {"1.0.0+a+b", "character"},
      {"1.0.0-é", "character"},
      {"v1.0.0", "not a number"},
      {" 1.0.0", "not a number"},
      {"1.0.0 ", "not a number"},
      {"1.-1.0", "MAJOR.MINOR.PATCH"},
      {"1..0", "empty"},
      {"18446744073709551616.0.0", "too large"},
  };
  for (const Rejected& c : cases) {
    auto version = SemVer::parse(c.text);
    ASSERT_FALSE(version) << '"' << c.text << "\" was accepted";
    // Matching a fragment leaves the rest of the wording free to change, yet still tells the
    // causes apart: "1..0" must be reported as empty, "1.-1.0" as the wrong shape.
    EXPECT_NE(version.error().message.find(c.message), std::string::npos)
        << '"' << c.text << "\": " << version.error().message;
  }
}

TEST(SemVerTest, OrdersByPrecedence) {
  // Each version ranks strictly below the next (the example chain of the SemVer text, plus
  // numeric identifiers longer than 64 bits, which compare without conversion).
  const char* chain[] = {"1.0.0-alpha",
                         "1.0.0-alpha.1",
                         "1.0.0-alpha.beta",
                         "1.0.0-beta",
                         "1.0.0-beta.2",
                         "1.0.0-beta.11",
                         "1.0.0-beta.99999999999999999999",
                         "1.0.0-beta.100000000000000000000",
                         "1.0.0-beta.a",
                         "1.0.0-rc.1",
                         "1.0.0",
                         "1.0.1",
                         "1.1.0",
                         "1.10.0",
                         "2.0.0"};
  // Comparing all pairs, not just neighbours, also covers the reverse and the equal case: for i =
  // 4 and j = 5, beta.2 < beta.11 must be true, and with the indices swapped false.
  for (std::size_t i = 0; i < std::size(chain); ++i) {
    for (std::size_t j = 0; j < std::size(chain); ++j) {
      auto a = SemVer::parse(chain[i]);
      auto b = SemVer::parse(chain[j]);
      ASSERT_TRUE(a && b);
      EXPECT_EQ(*a < *b, i < j) << chain[i] << " vs " << chain[j];
      EXPECT_EQ(*a == *b, i == j) << chain[i] << " vs " << chain[j];
    }
  }
}

TEST(SemVerTest, BuildMetadataDoesNotAffectPrecedence) {
  auto a = SemVer::parse("1.0.2+build.1");
  auto b = SemVer::parse("1.0.2+build.2");
  auto plain = SemVer::parse("1.0.2");
  ASSERT_TRUE(a && b && plain);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*a, *plain);
  // Equality follows precedence and so ignores the build part; identical() is the stricter test
  // that tells build.1 from build.2.
  EXPECT_FALSE(a->identical(*b));
  EXPECT_TRUE(a->identical(*SemVer::parse("1.0.2+build.1")));
}

}  // namespace
