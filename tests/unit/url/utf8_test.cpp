/*
 * Checks the UTF-8 helpers on raw byte strings: lossy decoding, iteration over code points, and
 * percent-encoding and decoding. Lossy decoding runs from a table, and its output is also passed
 * to the validity check. The other tests use inputs that mix valid and malformed parts, to show
 * that an error consumes no more than its own bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/utf8.hpp"

namespace {

// The bytes are std::string rather than a C string so that a row can hold a NUL; the name becomes
// the test's suffix.
struct LossyCase {
  const char* name;
  std::string bytes;
  std::string expected;
};

const std::string kFffd = "\xEF\xBF\xBD";

class Utf8DecodeLossy : public testing::TestWithParam<LossyCase> {};

TEST_P(Utf8DecodeLossy, ReplacesEachMaximalInvalidSubpart) {
  const std::string out = zk::utf8_decode_lossy(GetParam().bytes);
  EXPECT_EQ(out, GetParam().expected);
  EXPECT_TRUE(zk::utf8::is_valid(out));
}

// The number of replacements depends on how far a sequence could still have been valid. E2 82 is a
// good start, so it gives one. After E0 the second byte must be at least A0, after ED at most 9F
// and after F4 at most 8F, so E0 80, ED A0 and F4 90 fail at once and each of their bytes is
// replaced separately. F4 8F BF BF is U+10FFFF, the last code point.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8DecodeLossy,
    testing::Values(LossyCase{"Empty", "", ""}, LossyCase{"Ascii", "zelkora://x", "zelkora://x"},
                    LossyCase{"ValidMultiByte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                              "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                    LossyCase{"BomIsKept", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
                    LossyCase{"LoneContinuation", "a\x80z", "a" + kFffd + "z"},
                    LossyCase{"TwoContinuationsAreTwoSubparts", "\x80\x80", kFffd + kFffd},
                    // A truncated sequence is one maximal subpart, then the next byte starts over.
                    LossyCase{"TruncatedThreeByte", "\xE2\x82z", kFffd + "z"},
                    LossyCase{"TruncatedAtEnd", "x\xF0\x9F\x98", "x" + kFffd},
                    LossyCase{"OverlongTwoByte", "\xC0\xAF", kFffd + kFffd},
                    LossyCase{"OverlongThreeByte", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
                    LossyCase{"Surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
                    LossyCase{"AboveMax", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
                    LossyCase{"InvalidLeadBytes", "\xF5\xFF", kFffd + kFffd},
                    LossyCase{"LargestScalar", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
                    LossyCase{"EmbeddedNul", std::string("a\0b", 3), std::string("a\0b", 3)}),
    [](const testing::TestParamInfo<LossyCase>& param_info) {
      // gtest accepts only letters, digits and underscores here, and the names must be unique.
      return std::string(param_info.param.name);
    });

// Offsets count bytes of the original text, not of the replacement: the stray 80 at offset 3
// yields U+FFFD but advances by one, so the emoji starts at 4.
TEST(Utf8, CodePointIterationDecodesValuesAndOffsets) {
  const std::string text = "a\xC3\xA9\x80\xF0\x9F\x98\x80";
  std::vector<char32_t> values;
  std::vector<std::size_t> offsets;
  zk::utf8::CodePoints points(text);
  // The iterator is used directly because a range-based for would not give access to offset().
  for (auto it = points.begin(); it != points.end(); ++it) {
    values.push_back((*it).value);
    offsets.push_back(it.offset());
  }
  EXPECT_EQ(values, (std::vector<char32_t>{U'a', 0xE9, 0xFFFD, 0x1F600}));
  EXPECT_EQ(offsets, (std::vector<std::size_t>{0, 1, 3, 4}));
}

TEST(Utf8, PercentEncodeAndDecode) {
  std::string out;
  zk::utf8::percent_encode_append(out, "a b\"#<>?`{}\xC3\xA9", zk::utf8::EncodeSet::kPath);
  EXPECT_EQ(out, "a%20b%22%23%3C%3E%3F%60%7B%7D%C3%A9");
  // The encoder appends to its output, so the first result has to be cleared.
  out.clear();
  zk::utf8::percent_encode_append(out, "a b'#", zk::utf8::EncodeSet::kSpecialQuery);
  EXPECT_EQ(out, "a%20b%27%23");
  // Malformed escapes stay as they are: "%zz" has no hex digits, "%4" is followed by "%", and the
  // last "%" by nothing. Hex digits of either case are accepted.
  EXPECT_EQ(zk::utf8::percent_decode("%41%zz%4%c3%A9%"), "A%zz%4\xC3\xA9%");
}

}  // namespace
