// DeepLinkRouter's payload parsing and consume targets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deep_link_router.hpp"

namespace zk::shell {
namespace {

constexpr std::string_view kOrigin = "https://dashboard.zelkora.com";

struct Case {
  std::string payload;
  std::vector<std::string> targets;  // hrefs of the navigations, in order
  const char* why;
};

const std::string kConsume = "https://dashboard.zelkora.com/desktop/consume?";

const Case kCases[] = {
    {R"(["zelkora://auth/callback?a=1&b=2#frag"])",
     {kConsume + "a=1&b=2"},
     "host, path and fragment dropped"},
    {R"(["zelkora:open"])", {kConsume}, "no query: ends in ?"},
    {R"(["zelkora:open?"])", {kConsume}, "empty query: ends in ?"},
    {R"(["ZELKORA://x?a=1"])", {kConsume + "a=1"}, "the scheme is lowered by parsing"},
    {R"(["zelkora://x?a b"])", {kConsume + "a%20b"}, "space arrives percent-encoded"},
    {R"(["zelkora://x?a=%41&b=\u00e9"])",
     {kConsume + "a=%41&b=%C3%A9"},
     "encoded stays encoded, non-ASCII is encoded"},
    {R"(["https://dashboard.zelkora.com/?a=1"])", {}, "an https link is ignored"},
    {R"(["zelkora://x?a=1", 5])", {}, "a number voids the whole event"},
    {R"(["zelkora://x?a=1"] x)", {}, "trailing text voids the event"},
    {R"(["zelkora://x?a=1"],)", {}, "a trailing comma voids the event"},
    {R"(["zelkora://x?a=1", "not a url"])", {}, "a relative URL voids the event"},
    {R"(["zelkora://x?a=1", null])", {}, "null voids the event"},
    {R"(["zelkora://x?a=1", ["zelkora://y"]])", {}, "a nested array voids the event"},
    {R"({"url":"zelkora://x?a=1"})", {}, "an object is not a payload"},
    {R"("zelkora://x?a=1")", {}, "a bare string is not a payload"},
    {"", {}, "empty text"},
    {"\xff[]", {}, "invalid UTF-8"},
    {" \n\t[\"zelkora://x?a=1\"]\r\n ", {kConsume + "a=1"}, "whitespace around the array"},
    {R"(["zelkora://x?a=1", "zelkora://y?b=2"])",
     {kConsume + "a=1", kConsume + "b=2"},
     "two links, two navigations in order"},
    {R"(["zelkora://x?a=1", "https://evil.com/", "zelkora://y?b=2"])",
     {kConsume + "a=1", kConsume + "b=2"},
     "other schemes are skipped"},
    {"[]", {}, "an empty array"},
};

class RouterTest : public testing::TestWithParam<Case> {};

TEST_P(RouterTest, NavigatesToConsumeTargets) {
  const Case& c = GetParam();
  std::vector<std::string> got;
  for (const auto& target : consume_targets(c.payload, kOrigin)) got.push_back(target.href());
  EXPECT_EQ(got, c.targets) << c.why << ": " << c.payload;
}

INSTANTIATE_TEST_SUITE_P(Table, RouterTest, testing::ValuesIn(kCases));

TEST(RouterPayloadTest, VoidPayloadIsDistinctFromEmpty) {
  EXPECT_FALSE(parse_link_payload(R"(["zelkora://x", 5])"));
  auto empty = parse_link_payload("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(RouterTargetTest, OnlyTheExactSchemeIsRouted) {
  auto other = url::parse("zelkora2://x?a=1");
  ASSERT_TRUE(other);
  EXPECT_FALSE(consume_target_text(*other, kOrigin));
  auto link = url::parse("zelkora://x?a=1");
  ASSERT_TRUE(link);
  EXPECT_EQ(consume_target_text(*link, "https://localhost:8443"),
            "https://localhost:8443/desktop/consume?a=1");
}

}  // namespace
}  // namespace zk::shell
