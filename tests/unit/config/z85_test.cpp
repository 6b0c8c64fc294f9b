#include <gtest/gtest.h>

#include <array>
#include <set>

#include "base/random.hpp"
#include "base/z85.hpp"

namespace {

TEST(Z85Test, EncodesTheReferenceVector) {
  const std::array<std::uint8_t, 8> data = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  auto text = zk::z85::encode(data);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "HelloWorld");
}

TEST(Z85Test, EncodesTheExtremes) {
  struct Case {
    std::array<std::uint8_t, 4> bytes;
    const char* text;
  };
  // Zero is the first character five times; 2^32 - 1 is the largest group; 84 and 85 carry.
  const Case cases[] = {{{0, 0, 0, 0}, "00000"},
                        {{0xFF, 0xFF, 0xFF, 0xFF}, "%nSc0"},
                        {{0, 0, 0, 84}, "0000#"},
                        {{0, 0, 0, 85}, "00010"}};
  for (const Case& c : cases) {
    auto text = zk::z85::encode(c.bytes);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.text);
  }
}

TEST(Z85Test, RejectsLengthsThatAreNotMultiplesOfFour) {
  const std::array<std::uint8_t, 5> data{};
  for (std::size_t size : {1u, 2u, 3u, 5u}) {
    EXPECT_FALSE(zk::z85::encode(std::span(data.data(), size))) << size;
  }
  EXPECT_EQ(zk::z85::encode(std::span(data.data(), 0)).value_or("x"), "");
}

TEST(InvokeKeyTest, IsTwentyZ85Characters) {
  auto key = zk::new_invoke_key();
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_EQ(key->size(), 20u);
  for (char c : *key) EXPECT_NE(zk::z85::kAlphabet.find(c), std::string_view::npos) << c;
}

TEST(InvokeKeyTest, TwoKeysDiffer) {
  auto first = zk::new_invoke_key();
  auto second = zk::new_invoke_key();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
}

TEST(RandomTest, FillsLargeBuffers) {
  // Larger than one getrandom call is guaranteed to return, so short reads are exercised.
  std::vector<std::uint8_t> buffer(1 << 16, 0);
  ASSERT_TRUE(zk::fill_random(buffer));
  std::set<std::uint8_t> seen(buffer.begin(), buffer.end());
  EXPECT_EQ(seen.size(), 256u);  // 64 KiB of random data holds every byte value
}

}  // namespace
