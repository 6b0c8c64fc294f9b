// DeepLinkRouter: the routing of link events, through the same code the listener runs, with
// a window that records what it was asked to do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/result.hpp"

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

// Records every operation; each fails, so that the router is seen to go on regardless.
struct RecordingWindow {
  std::vector<std::string>* log;
  Result<void> navigate(const url::Url& target) { return note("navigate " + target.href()); }
  Result<void> show() { return note("show"); }
  Result<void> unminimize() { return note("unminimize"); }
  Result<void> set_focus() { return note("focus"); }
  Result<void> note(std::string op) {
    log->push_back(std::move(op));
    return fail("refused");
  }
};

std::vector<std::string> route(std::string_view payload, bool has_main = true,
                               int* lookups = nullptr) {
  std::vector<std::string> log;
  RecordingWindow window{&log};
  route_link_event(payload, kOrigin, [&]() -> RecordingWindow* {
    if (lookups) ++*lookups;
    return has_main ? &window : nullptr;
  });
  return log;
}

class RouterTest : public testing::TestWithParam<Case> {};

TEST_P(RouterTest, NavigatesToConsumeTargetsAndBringsTheWindowForward) {
  const Case& c = GetParam();
  std::vector<std::string> expected;
  for (const auto& target : c.targets) {
    expected.insert(expected.end(), {"navigate " + target, "show", "unminimize", "focus"});
  }
  EXPECT_EQ(route(c.payload), expected) << c.why << ": " << c.payload;
}

TEST(RouterWindowTest, WithoutWindowMainNothingHappensForAnyLink) {
  int lookups = 0;
  EXPECT_TRUE(route(R"(["zelkora://x?a=1", "zelkora://y?b=2"])", false, &lookups).empty());
  EXPECT_EQ(lookups, 2) << "the window is looked up for each link";
}

TEST(RouterWindowTest, OtherSchemesDoNotEvenLookUpTheWindow) {
  int lookups = 0;
  EXPECT_TRUE(
      route(R"(["https://dashboard.zelkora.com/", "mailto:a@b.c"])", true, &lookups).empty());
  EXPECT_EQ(lookups, 0);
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
