// The URL forms this system relies on (deep links, dashboard links) and the parser's
// failure reasons; the full conformance suite is in url_wpt_test.cpp.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/url.hpp"

namespace {

using zk::url::parse;

// One row of the table: the input and what each accessor of the parsed URL must return. The
// optional members keep a missing component apart from an empty one, so a row must choose between
// std::nullopt and "" on purpose.
struct ComponentCase {
  const char* input;
  const char* scheme;
  // Null for a URL without an authority, such as "zelkora:open". An IPv6 host is written with its
  // brackets, as in "[::1]".
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  const char* pathname;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  bool opaque_path;
  const char* href;
};

class UrlComponents : public testing::TestWithParam<ComponentCase> {};

// Checks the components one by one and then the serialization, so a wrong href can be traced to
// the component that caused it. The message of the first assertion reads the error, which exists
// only on failure; gtest evaluates it only then.
TEST_P(UrlComponents, MatchesTable) {
  const ComponentCase& c = GetParam();
  const auto url = parse(c.input);
  ASSERT_TRUE(url) << c.input << ": " << url.error().message;
  EXPECT_EQ(url->scheme(), c.scheme);
  EXPECT_EQ(url->host(), c.host);
  EXPECT_EQ(url->port(), c.port);
  EXPECT_EQ(url->pathname(), c.pathname);
  EXPECT_EQ(url->query(), c.query);
  EXPECT_EQ(url->fragment(), c.fragment);
  EXPECT_EQ(url->has_opaque_path(), c.opaque_path);
  EXPECT_EQ(url->href(), c.href);
}

INSTANTIATE_TEST_SUITE_P(
    DeepLinksAndDashboard, UrlComponents,
    testing::Values(
        // The scheme is lower-cased.
        ComponentCase{"ZELKORA://x?a=1", "zelkora", "x", std::nullopt, "", "a=1", std::nullopt,
                      false, "zelkora://x?a=1"},
        // A space in the query of a non-special URL is percent-encoded.
        ComponentCase{"zelkora://x?a b", "zelkora", "x", std::nullopt, "", "a%20b", std::nullopt,
                      false, "zelkora://x?a%20b"},
        // No "?" means a null query; a lone "?" an empty one.
        ComponentCase{"zelkora:open", "zelkora", std::nullopt, std::nullopt, "open", std::nullopt,
                      std::nullopt, true, "zelkora:open"},
        ComponentCase{"zelkora:open?", "zelkora", std::nullopt, std::nullopt, "open", "",
                      std::nullopt, true, "zelkora:open?"},
        // Hosts are lower-cased, special and non-special alike (the latter as opaque hosts
        // keep their case: the Standard lower-cases only domains).
        ComponentCase{"https://Dashboard.ZELKORA.com/Orders", "https", "dashboard.zelkora.com",
                      std::nullopt, "/Orders", std::nullopt, std::nullopt, false,
                      "https://dashboard.zelkora.com/Orders"},
        ComponentCase{"zelkora://auth/callback?a=1&b=2#frag", "zelkora", "auth", std::nullopt,
                      "/callback", "a=1&b=2", "frag", false,
                      "zelkora://auth/callback?a=1&b=2#frag"},
        // A default port is stored as null, any other is kept.
        ComponentCase{"https://dashboard.zelkora.com:443/", "https", "dashboard.zelkora.com",
                      std::nullopt, "/", std::nullopt, std::nullopt, false,
                      "https://dashboard.zelkora.com/"},
        ComponentCase{"http://127.1:8080/a/../b", "http", "127.0.0.1", 8080, "/b", std::nullopt,
                      std::nullopt, false, "http://127.0.0.1:8080/b"},
        ComponentCase{"http://[0:0::1]/", "http", "[::1]", std::nullopt, "/", std::nullopt,
                      std::nullopt, false, "http://[::1]/"},
        ComponentCase{"https://b\xC3\xBC"
                      "cher.example/#",
                      "https", "xn--bcher-kva.example", std::nullopt, "/", std::nullopt, "", false,
                      "https://xn--bcher-kva.example/#"}));

TEST(Url, NonSpecialHostKeepsCaseAsOpaqueHost) {
  // The deep-link scheme is not special: its host is an opaque host, not lower-cased.
  const auto url = parse("zelkora://Auth/x");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->host(), "Auth");
}

// The reason is compared as exact text, so rewording a parser message means changing its row here.
struct FailureCase {
  const char* input;
  const char* reason;
};

class UrlFailures : public testing::TestWithParam<FailureCase> {};

// The href in the assertion message is read only when parsing wrongly succeeded, which is when a
// URL exists to print.
TEST_P(UrlFailures, FailsWithReason) {
  const auto url = parse(GetParam().input);
  ASSERT_FALSE(url) << GetParam().input << " parsed as " << url->href();
  EXPECT_EQ(url.error().message, GetParam().reason);
}

// Several rows sit just past a limit: 65536 is one more than a 16-bit port holds, and 256 one more
// than an IPv4 byte. "1::2::3" has two "::", so the number of zeros each stands for is undefined.
// "a<b" is rejected as an opaque host, whereas "a%00b" belongs to a special scheme and is
// percent-decoded to a NUL before the domain check. The bytes E2 80 8D are a lone U+200D, and
// "user@" has credentials with no host after them.
INSTANTIATE_TEST_SUITE_P(
    Reasons, UrlFailures,
    testing::Values(FailureCase{"/relative/path", "relative URL without a base"},
                    FailureCase{"https://x:65536/", "invalid port"},
                    FailureCase{"https://x:8a/", "invalid port"},
                    FailureCase{"http://[1::2::3]/", "invalid IPv6 address"},
                    FailureCase{"http://1.2.3.256/", "invalid IPv4 address"},
                    FailureCase{"zelkora://a<b/", "forbidden host code point"},
                    FailureCase{"https://a%00b/", "forbidden domain code point"},
                    FailureCase{"https://\xE2\x80\x8D/", "invalid domain"},
                    FailureCase{"https://user@/", "missing host"}));

// Each row replaces a different amount of the base. "detail/7" replaces the last segment "list",
// and "../help" also removes "orders". "?page=3" keeps the path but drops "#top", "#bottom" keeps
// the query too, and "//cdn.zelkora.com/a.js" keeps only the scheme. "zelkora:open" has a scheme
// of its own, so nothing of the base remains.
TEST(Url, RelativeResolutionAgainstBase) {
  const auto base = parse("https://dashboard.zelkora.com/orders/list?page=2#top");
  ASSERT_TRUE(base);
  struct {
    const char* input;
    const char* href;
  } cases[] = {
      {"detail/7", "https://dashboard.zelkora.com/orders/detail/7"},
      {"../help", "https://dashboard.zelkora.com/help"},
      {"?page=3", "https://dashboard.zelkora.com/orders/list?page=3"},
      {"#bottom", "https://dashboard.zelkora.com/orders/list?page=2#bottom"},
      {"//cdn.zelkora.com/a.js", "https://cdn.zelkora.com/a.js"},
      {"zelkora:open", "zelkora:open"},
  };
  for (const auto& c : cases) {
    // The base is passed as a pointer to the URL held in the result, which is why it must have
    // parsed before the loop starts.
    const auto url = parse(c.input, &*base);
    ASSERT_TRUE(url) << c.input << ": " << url.error().message;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

TEST(Url, OriginSerialization) {
  struct {
    const char* input;
    const char* origin;
  } cases[] = {
      {"https://dashboard.zelkora.com:8443/x", "https://dashboard.zelkora.com:8443"},
      {"https://dashboard.zelkora.com:443/x", "https://dashboard.zelkora.com"},
      {"zelkora://auth/callback", "null"},
      {"file:///C:/x", "null"},
      {"blob:https://a.example/uuid", "https://a.example"},
      {"blob:zelkora://a/uuid", "null"},
  };
  for (const auto& c : cases) {
    const auto url = parse(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->origin(), c.origin) << c.input;
  }
}

// Three kinds of bad bytes are covered: FF, which can never occur in UTF-8, a C3 cut off by "?",
// and E2 82 cut off by the end of the input.
TEST(Url, InvalidUtf8InputIsReplaced) {
  // Input bytes that are not UTF-8 count as U+FFFD, which is then percent-encoded.
  const auto url = parse("https://x/\xFFp\xC3?\xE2\x82");
  ASSERT_TRUE(url);
  // The "?" after C3 is not a continuation byte, so it is not swallowed by the replacement and
  // still starts the query.
  EXPECT_EQ(url->pathname(), "/%EF%BF%BDp%EF%BF%BD");
  // E2 82 is the start of one three-byte sequence, so the two bytes give one U+FFFD, not two.
  EXPECT_EQ(url->query(), "%EF%BF%BD");
}

}  // namespace
