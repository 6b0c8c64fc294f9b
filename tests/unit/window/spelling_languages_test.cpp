/*
 * Checks that languages() turns a list of locale names into spelling language codes. Code sets and
 * modifiers are cut off, repeats collapse into the first mention, the order stays, and names that
 * are no language are dropped. When nothing usable remains, the answer is en_US.
 */
#include "spelling_languages.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace zk::host::spelling {
namespace {

struct LanguageCase {
  // Serves as the test's printed name and as the message of a failed comparison.
  const char* why;
  std::vector<std::string> locale_names;
  std::vector<std::string> expected;
};

// Test names say the case, not its bytes.
void PrintTo(const LanguageCase& c, std::ostream* out) { *out << c.why; }

class SpellingLanguagesTest : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(SpellingLanguagesTest, AreTheLocalesLanguages) {
  // The vectors are compared in order, so a repeat or a swapped pair fails. In the German case
  // eight names shrink to two entries, de_DE and de.
  EXPECT_EQ(languages(GetParam().locale_names), GetParam().expected) << GetParam().why;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpellingLanguagesTest,
    ::testing::Values(LanguageCase{"an American English locale",
                                   {"en_US.UTF-8", "en_US", "en.UTF-8", "en", "C"},
                                   {"en_US", "en"}},
                      LanguageCase{"code sets and modifiers go",
                                   {"de_DE.UTF-8@euro", "de_DE@euro", "de_DE.UTF-8", "de_DE",
                                    "de.UTF-8@euro", "de@euro", "de.UTF-8", "de", "C"},
                                   {"de_DE", "de"}},
                      LanguageCase{"several languages (LANGUAGE=fr_CA:pt_BR) in their order",
                                   {"fr_CA", "fr", "pt_BR", "pt", "C"},
                                   {"fr_CA", "fr", "pt_BR", "pt"}},
                      LanguageCase{"the C locale: the package's dictionary", {"C"}, {"en_US"}},
                      LanguageCase{"POSIX", {"POSIX", "C"}, {"en_US"}},
                      LanguageCase{"no names at all", {}, {"en_US"}},
                      LanguageCase{"what is no language is left out",
                                   {"../../etc/passwd", "", "@euro", "x y", "nl_NL.UTF-8", "C"},
                                   {"nl_NL"}}));

}  // namespace
}  // namespace zk::host::spelling
