// The navigation guard's shared rules: which requests are held back as top-level document
// loads, which URL is decided, the channel's messages; and which unparsable URLs are web
// URLs that must be cancelled.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/app.hpp"
#include "navigation_guard/protocol.hpp"

namespace zk::host::navigation_guard {
namespace {

// One request as the guard sees it, with the expected verdict. An unset optional means the fact is
// absent, which is different from an empty value.
struct RequestCase {
  const char* request;
  const char* page;
  // The request's destination mark; when unset, the verdict has to come from comparing URLs.
  std::optional<const char*> dest;
  // The URL this request was redirected from, unset when it is not a redirect hop.
  std::optional<const char*> redirected_from;
  bool top_level;
  const char* decided;  // the URL handed to the handler, for top-level requests
  const char* why;
};

// With a mark, the mark decides: "document" is top-level, and "iframe" is not, even for the page's
// own URL. Without one, the request must equal the page's URL apart from its fragment, or, for a
// redirect hop, the URL it came from must equal the page's. Thus the hop from a.example/r is
// top-level while the page is a.example/r, and the hop from a.example/f is not while the page is
// a.example/.
const RequestCase kRequests[] = {
    {"https://a.example/x", "https://a.example/x#f", "document", std::nullopt, true,
     "https://a.example/x#f", "document request: the page's URL keeps the fragment"},
    {"https://o.example/f", "https://a.example/", "iframe", std::nullopt, false, "",
     "frame request, marked"},
    {"https://a.example/", "https://a.example/", "iframe", std::nullopt, false, "",
     "a frame of the page's own URL is still a frame"},
    {"https://a.example/i.png", "https://a.example/", "image", std::nullopt, false, "",
     "subresource"},
    {"https://o.example/", "https://a.example/", "empty", std::nullopt, false, "", "fetch()"},
    {"https://o.example/next", "https://a.example/start", "document", "https://a.example/start",
     true, "https://o.example/next", "redirect hop of the top-level load, marked"},
    {"http://o.example/p?q", "http://o.example/p?q", std::nullopt, std::nullopt, true,
     "http://o.example/p?q", "unmarked: the page's load in progress"},
    {"http://o.example/p?q", "http://o.example/p?q#top", std::nullopt, std::nullopt, true,
     "http://o.example/p?q#top", "unmarked, the page's URL with a fragment"},
    {"http://o.example/f", "http://a.example/", std::nullopt, std::nullopt, false, "",
     "unmarked frame or subresource"},
    {"http://o.example/next", "http://a.example/r", std::nullopt, "http://a.example/r", true,
     "http://o.example/next", "unmarked redirect hop of the page's load"},
    {"http://o.example/next", "http://a.example/", std::nullopt, "http://a.example/f", false, "",
     "unmarked redirect hop of a frame"},
    {"http://o.example/", "", std::nullopt, std::nullopt, false, "", "no page URL yet, unmarked"},
};

class GuardRequestTest : public testing::TestWithParam<RequestCase> {};

TEST_P(GuardRequestTest, HoldsBackTopLevelDocumentsOnly) {
  const auto& c = GetParam();
  // Both optional facts start unset and are filled in only where the row has a value.
  RequestFacts facts{c.request, c.page, std::nullopt, std::nullopt};
  if (c.dest) facts.fetch_dest = *c.dest;
  if (c.redirected_from) facts.redirected_from = *c.redirected_from;
  EXPECT_EQ(is_top_level_document(facts), c.top_level) << c.why;
  // Rows that are not top-level leave the decided URL empty, so it is not compared for them. For
  // the others it is the page's URL when that differs just by a fragment, and the request's own
  // URL on a redirect hop.
  if (c.top_level) {
    EXPECT_EQ(decision_url(facts), c.decided) << c.why;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, GuardRequestTest, testing::ValuesIn(kRequests));

TEST(GuardMessageTest, QueryRoundTrips) {
  // The newline inside the URL is deliberate: the message is split at its first newline, after the
  // id, so later ones must survive as part of the URL.
  const std::string url = "https://o.example/a%20b?x=1\n#f";
  // The id is the largest 64-bit unsigned value, so a narrower or signed conversion on either side
  // would change it.
  auto query = decode_query(encode_query(18446744073709551615ull, url));
  ASSERT_TRUE(query);
  EXPECT_EQ(query->page_id, 18446744073709551615ull);
  EXPECT_EQ(query->url, url);
}

TEST(GuardMessageTest, MalformedQueriesAreRefused) {
  // In order: nothing, no id, no newline, a letter after the digits, a sign, one more than the
  // largest 64-bit value, and a leading space. Number parsers that skip spaces, accept signs or
  // stop at the first bad character would let some of these through.
  for (const char* bad : {"", "\nhttps://x/", "12", "12x\nhttps://x/", "-1\nhttps://x/",
                          "18446744073709551616\nhttps://x/", " 1\nhttps://x/"}) {
    EXPECT_FALSE(decode_query(bad)) << bad;
  }
}

TEST(GuardMessageTest, AnnouncementsAreAPageIdAlone) {
  // Both messages begin with the same digits, so the newline is what tells them apart: "12" is an
  // announcement, while "12\n" is already refused.
  EXPECT_EQ(decode_announcement(encode_announcement(18446744073709551615ull)),
            18446744073709551615ull);
  // A query is never taken for an announcement, nor anything else but the digits.
  for (const char* bad :
       {"", "12\nhttps://x/", "12\n", "x12", "-1", "18446744073709551616", " 1", "1 "}) {
    EXPECT_FALSE(decode_announcement(bad)) << bad;
  }
}

TEST(GuardMessageTest, KeysMatchOnlyWhenEqual) {
  EXPECT_TRUE(same_key("abc", "abc"));
  EXPECT_FALSE(same_key("abc", "abd"));
  // A shared prefix is not a match: the lengths have to agree as well.
  EXPECT_FALSE(same_key("abc", "ab"));
  EXPECT_FALSE(same_key("", "a"));
}

}  // namespace
}  // namespace zk::host::navigation_guard

namespace zk::host {
namespace {

TEST(WebSchemeTest, WebSchemesAsTheParserReadsThem) {
  for (const char* web : {"http://x", "https://x", "HTTPS://x", "  https://[::1", "\t\nhttp:x",
                          "ht\ttps://x", "\x01http://a b"}) {
    EXPECT_TRUE(starts_with_web_scheme(web)) << web;
  }
  for (const char* other : {"", "http", "httpx://x", "ftp://x", "data:text/html,x", "x:http://y",
                            "h ttp://x", "javascript:http://x", "httpss://x"}) {
    EXPECT_FALSE(starts_with_web_scheme(other)) << other;
  }
}

}  // namespace
}  // namespace zk::host
