// NavigationPolicy's decision over parsed URLs, the dashboard's domain being "zelkora.com".
#include <gtest/gtest.h>

#include "navigation_policy.hpp"

#include "host/backend.hpp"

namespace zk::shell {
namespace {

// The bare domain, without scheme or leading dot. Hosts are compared with it after parsing, when
// they are already lower case and decoded.
constexpr std::string_view kDomain = "zelkora.com";

// One URL with its expected decision. The input is raw text, parsed by the test, so a row covers
// parsing and decision together.
struct Case {
  const char* input;
  bool allow;  // false: cancelled and opened in the default browser
  const char* why;
};

// Names for the bool in the rows, so that the table reads as decisions.
constexpr bool kAllow = true;
constexpr bool kOutside = false;

const Case kCases[] = {
    // Pages of the dashboard and its domain.
    {"https://dashboard.zelkora.com/", kAllow, "the origin's root"},
    {"https://dashboard.zelkora.com/orders?page=2#top", kAllow, "a page of the origin"},
    {"https://zelkora.com/", kAllow, "the domain itself"},
    {"https://a.b.dashboard.zelkora.com/x", kAllow, "a deeper subdomain"},
    {"http://dashboard.zelkora.com/", kAllow, "http on an inside host"},
    {"https://zelkora.com.evil.net/", kOutside, "a label appended to the domain"},
    {"https://evilzelkora.com/", kOutside, "ends with the domain without a dot"},
    {"https://dashboard.zelkora.com/desktop/consume?a=1&b=2", kAllow, "the consume target"},
    // The start pages, a prefix test on the serialized path.
    {"https://dashboard.zelkora.com/desktop/start", kOutside, "the start path"},
    {"https://dashboard.zelkora.com/desktop/start/x", kOutside, "below the start path"},
    {"https://dashboard.zelkora.com/desktop/started", kOutside, "prefix: /desktop/started"},
    {"https://dashboard.zelkora.com/desktop/star", kAllow, "not the prefix"},
    {"https://dashboard.zelkora.com/desktop/start?x=1", kOutside, "the start path with a query"},
    {"https://zelkora.com/desktop/start", kOutside, "the start path on the domain"},
    {"https://dashboard.zelkora.com/Desktop/start", kAllow, "paths compare case-sensitively"},
    {"https://dashboard.zelkora.com/desktop/./start", kOutside, "dot segment removed by parsing"},
    {"https://dashboard.zelkora.com/desktop/%2e/start", kOutside, "encoded dot segment removed"},
    // A server decodes percent-encoded unreserved characters: every such spelling of the start
    // path is the start path. Other encoded bytes stay what they are.
    {"https://dashboard.zelkora.com/%64esktop/start", kOutside, "an encoded letter"},
    {"https://dashboard.zelkora.com/desktop/%73tart?x=1", kOutside, "an encoded s"},
    {"https://dashboard.zelkora.com/%64%65%73%6b%74%6F%70/%73%74%61%72%74", kOutside,
     "every letter encoded, hex digits of either case"},
    {"https://dashboard.zelkora.com/desktop/%53tart", kAllow, "an encoded capital S"},
    {"https://dashboard.zelkora.com/desktop%2Fstart", kAllow, "an encoded slash is not a slash"},
    {"https://dashboard.zelkora.com/desktop/%7", kAllow, "a cut escape"},
    {"https://dashboard.zelkora.com/desktop/%zzstart", kAllow, "not an escape"},
    {"http://192.168.1.10/", kOutside, "an http IP host"},
    // Other schemes are always let through.
    {"data:text/html,<p>hi</p>", kAllow, "data"},
    {"about:blank", kAllow, "about"},
    {"mailto:someone@evil.com", kAllow, "mailto"},
    {"blob:https://evil.com/0e1b2c3d", kAllow, "blob"},
    {"file:///etc/passwd", kAllow, "file"},
    {"file:///desktop/start", kAllow, "file with the start path"},
    {"zelkora://x?a=1", kAllow, "the custom scheme"},
    {"ws://evil.com/socket", kAllow, "ws is not http(s)"},
    // Hostile forms, each decided on what the parser makes of it.
    {"https://zelkora.com@evil.com/", kOutside, "userinfo before the real host"},
    {"https://evil.com\\@zelkora.com/", kOutside, "a backslash ends the host"},
    {"https://zelkora.com./", kOutside, "trailing dot: not byte-equal"},
    {"https://dashboard.zelkora.com./", kOutside, "trailing dot on a subdomain"},
    {"https://DASHBOARD.ZELKORA.COM/", kAllow, "upper case is lowered"},
    {"HTTPS://Evil.COM/", kOutside, "upper-case scheme and outside host"},
    {"https://dashboard%2Ezelkora%2Ecom/", kAllow, "percent-encoded dots decode"},
    {"https://zelkora%2Ecom.evil.net/", kOutside, "percent-encoded dot with an appended label"},
    {"https://z\xD0\xB5lkora.com/", kOutside, "Cyrillic e: a punycode host"},
    {"https://dashboard.zelkor\xD0\xB0.com/", kOutside, "Cyrillic a in the domain"},
    {"https://\xEF\xBD\x9A\xEF\xBD\x85\xEF\xBD\x8C\xEF\xBD\x8B\xEF\xBD\x8F\xEF\xBD\x92"
     "\xEF\xBD\x81.com/",
     kAllow, "full-width letters map to the domain"},
    {"https://zelkora\xE3\x80\x82"
     "com/",
     kAllow, "an ideographic full stop is a dot"},
    {"https:\\\\evil.com\\zelkora.com", kOutside, "backslashes as slashes"},
    {"https:\\\\dashboard.zelkora.com\\desktop\\start", kOutside, "backslash start path"},
    {"https://dashboard.zelkora.com\\orders", kAllow, "backslash path inside"},
    {"http://0x7f.1/", kOutside, "hexadecimal IPv4"},
    {"http://2130706433/", kOutside, "a single-number IPv4"},
    {"http://0177.0.0.1/", kOutside, "octal IPv4"},
    {"http://[::1]/", kOutside, "IPv6 loopback"},
    {"https://[::ffff:7f00:1]/", kOutside, "IPv4-mapped IPv6"},
    {"https://dashboard.zelkora.com:8443/", kAllow, "a port does not change the host"},
    {"https://evil.com:443/", kOutside, "default port on an outside host"},
    {"https://zelkora.com:1/desktop/start", kOutside, "port and start path"},
};

class NavigationDecisionTest : public testing::TestWithParam<Case> {};

TEST_P(NavigationDecisionTest, DecidesAsTheRuleSays) {
  const Case& c = GetParam();
  // The decision works on the parsed form, so escapes, case and backslashes are already settled;
  // failure messages print href() to show that form beside the reason.
  auto target = url::parse(c.input);
  // Has to stop the test, since the URL is dereferenced next. It also means a row whose input does
  // not parse is reported as a bad row, not as a wrong decision.
  ASSERT_TRUE(target) << c.why << ": " << c.input << " does not parse: " << target.error().message;
  const auto decision = decide_navigation(*target, kDomain);
  EXPECT_EQ(decision.allow, c.allow) << c.why << " (" << target->href() << ")";
  // The two flags are opposites for every row: a cancelled navigation is opened outside, and an
  // allowed one is not opened a second time.
  EXPECT_EQ(decision.open_outside, !c.allow) << c.why << " (" << target->href() << ")";
}

INSTANTIATE_TEST_SUITE_P(Table, NavigationDecisionTest, testing::ValuesIn(kCases));

// The domain has 11 characters. "azelkora.com" ends with them, but the character before is an a
// and not a dot, so it is another domain.
TEST(InsideHostTest, ComparesWholeLabels) {
  EXPECT_TRUE(is_inside_host("zelkora.com", kDomain));
  EXPECT_TRUE(is_inside_host("a.zelkora.com", kDomain));
  EXPECT_FALSE(is_inside_host("azelkora.com", kDomain));
  // The length has to be compared before a suffix is taken, or this 10-character host would be
  // read from before its start.
  EXPECT_FALSE(is_inside_host("elkora.com", kDomain));  // shorter than the domain
  EXPECT_FALSE(is_inside_host("", kDomain));
  // Comparison is byte for byte, so a closing dot makes a different host even though DNS would
  // treat the two names alike.
  EXPECT_FALSE(is_inside_host("zelkora.com.", kDomain));
}

// The table's tests run under the name Table/NavigationDecisionTest, so this plain test can share
// the suite name.
TEST(NavigationDecisionTest, EmptyHostIsNotOutside) {
  // A file URL has an empty host: only the path rule could apply, and file is let through.
  auto target = url::parse("file:///desktop/start");
  ASSERT_TRUE(target);
  // The host is optional, and a present but empty host is a different state from a missing one.
  // Both checks are needed to show that this URL reaches the decision with an empty host.
  ASSERT_TRUE(target->host());
  EXPECT_TRUE(target->host()->empty());
  // Comparing the whole value checks both flags at once: let through, and nothing opened outside.
  EXPECT_EQ(decide_navigation(*target, kDomain), (NavigationDecision{true, false}));
}

// At most three page openings are admitted within 10 seconds, counted over a sliding interval.
// Times are passed in, so the test needs no waiting.
TEST(OpeningLimitTest, AFewPageOpeningsInTheIntervalAndEveryUserOpening) {
  OpeningLimit limit;
  // An hour past the clock's zero point, far more than the interval, so a time left at zero would
  // not look like a recent opening.
  const auto t0 = OpeningLimit::Clock::time_point{} + std::chrono::hours(1);
  using host::Initiator;
  using std::chrono::seconds;
  // Openings at 0, 1 and 2 seconds fill the limit; the attempts at 3 and 9 seconds still find all
  // three inside the interval.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limit.admit(Initiator::kPage, t0 + seconds(i))) << i;
  EXPECT_FALSE(limit.admit(Initiator::kPage, t0 + seconds(3)));
  EXPECT_FALSE(limit.admit(Initiator::kPage, t0 + seconds(9)));
  // The user is never limited, and the user's openings use up nothing.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(limit.admit(Initiator::kUser, t0 + seconds(9))) << i;
  // Refused attempts do not extend the interval: the first opening leaves it at 10 s.
  EXPECT_TRUE(limit.admit(Initiator::kPage, t0 + seconds(10)));
  // The opening at 0 s has just dropped out and the one at 10 s took its place, so 1, 2 and 10
  // fill the limit again.
  EXPECT_FALSE(limit.admit(Initiator::kPage, t0 + seconds(10)));
  // By now the openings at 1 and 2 s are 10 seconds old or more; just the one at 10 s still
  // counts.
  EXPECT_TRUE(limit.admit(Initiator::kPage, t0 + seconds(12)));
}

}  // namespace
}  // namespace zk::shell
