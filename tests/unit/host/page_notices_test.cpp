// The window's notices as every backend shows them: each kind of failure in words, its reason
// on the error stream, the retry schedule and the page the words go into.
#include "host/page_notices.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zk::host::notices {
namespace {

using namespace std::chrono_literals;

// One row of the table: a failure, the words the window shows for it and the reason given for the
// log.
struct FailureCase {
  Failed failed;
  std::string message;
  std::string reason;
};

TEST(PageNotices, EachFailedLoadIsWordedForTheMerchantAndReasonedForTheLog) {
  const std::string again = " The window tries again by itself.";
  // The kind decides which of the other values end up in the text. A detail is appended to the
  // reason, and an empty one reads "no detail"; a status appears as the server's answer; a limit
  // is written in seconds, 6000ms as "6 s" and 1500ms as "1.5 s".
  const std::vector<FailureCase> cases = {
      {{LoadFailure::kAddressNotFound, "Name not known", 0, {}},
       "The dashboard's address could not be found. Check that this computer is connected to "
       "the internet." +
           again,
       "address not found: Name not known"},
      {{LoadFailure::kUnreachable, "Connection refused", 0, {}},
       "The dashboard could not be reached. Check that this computer is connected to the "
       "internet; if it is, the dashboard may be down for a moment." +
           again,
       "unreachable: Connection refused"},
      {{LoadFailure::kTimedOut, "", 0, {}},
       "The dashboard took too long to answer. Check the internet connection." + again,
       "timed out: no detail"},
      {{LoadFailure::kConnectionCutOff, "Error receiving data: Connection reset by peer", 0, {}},
       "The connection to the dashboard was cut off. Check the internet connection." + again,
       "connection cut off: Error receiving data: Connection reset by peer"},
      {{LoadFailure::kOther, "odd", 0, {}},
       "The dashboard could not be loaded. Check that this computer is connected to the "
       "internet." +
           again,
       "load failed: odd"},
      {{LoadFailure::kNoAnswerInTime, "", 0, 6000ms},
       "The dashboard took too long to answer. Check the internet connection; if it works, the "
       "dashboard may be slow for a moment." +
           again,
       "no answer within 6 s"},
      {{LoadFailure::kNoAnswerInTime, "", 0, 1500ms},
       "The dashboard took too long to answer. Check the internet connection; if it works, the "
       "dashboard may be slow for a moment." +
           again,
       "no answer within 1.5 s"},
      {{LoadFailure::kServerError, "", 503, {}},
       "The dashboard is not working at the moment (it answered with error 503)." + again,
       "the server answered 503"},
  };
  for (const auto& c : cases) {
    // The reason differs from row to row, so it tells which row a failed check belongs to.
    SCOPED_TRACE(c.reason);
    const Notice notice = failed_load_notice(c.failed);
    EXPECT_EQ(notice.title, "Can't reach the dashboard");
    EXPECT_EQ(notice.message, c.message);
    EXPECT_EQ(notice.action_label, "Try again");
    EXPECT_EQ(failure_reason(c.failed), c.reason);
    // Every message in the table ends with the promise to try again, so each of these kinds must
    // really be retried. Whoever adds a kind has to keep the words and this answer in step.
    EXPECT_TRUE(tried_again_by_itself(c.failed.kind));
  }
}

TEST(PageNotices, ARefusedCertificateOffersNoWayPastAndIsNotTriedAgainByItself) {
  const Failed failed{LoadFailure::kCertificate, "", 0, {}};
  const Notice notice = failed_load_notice(failed);
  EXPECT_EQ(notice.title, "This connection is not secure");
  EXPECT_EQ(notice.action_label, "Try again");
  // As nothing retries this failure, its message must not carry the sentence the other kinds end
  // with.
  EXPECT_EQ(notice.message.find("tries again"), std::string::npos);
  // The detail is empty here too, yet the reason does not add "no detail" as the timeout's does.
  EXPECT_EQ(failure_reason(failed), "the certificate is not trusted");
  EXPECT_FALSE(tried_again_by_itself(LoadFailure::kCertificate));
  // The page's only link goes back to the address, which checks the certificate again.
  const std::string page = notice_page(notice, "https://dashboard.zelkora.com/");
  EXPECT_NE(page.find("href=\"https://dashboard.zelkora.com/\""), std::string::npos);
  // Searches on from just behind the first link, so finding nothing means there is no second. The
  // check before it is needed: with no link at all, npos + 1 wraps to 0 and this one would pass as
  // well.
  EXPECT_EQ(page.find("href=", page.find("href=") + 1), std::string::npos);
}

TEST(PageNotices, AStoppedPageNamesWhyAndOffersReload) {
  // All four kinds share title and button, and only the message tells them apart. Each says "twice
  // in a row", so the notice suits a second stop and not a first one.
  const std::vector<std::pair<PageStop, std::string>> cases = {
      {PageStop::kCrashed, "The dashboard page stopped unexpectedly twice in a row."},
      {PageStop::kOverMemoryLimit,
       "The dashboard page used more memory than it may and was stopped twice in a row."},
      {PageStop::kStopped, "The dashboard page was stopped twice in a row."},
      {PageStop::kUnresponsive, "The dashboard page stopped responding twice in a row."},
  };
  for (const auto& [why, message] : cases) {
    const Notice notice = stopped_notice(why);
    EXPECT_EQ(notice.title, "The dashboard stopped working");
    EXPECT_EQ(notice.message, message);
    EXPECT_EQ(notice.action_label, "Reload");
  }
}

TEST(PageNotices, OnlyFailingServersAnswersAreReplaced) {
  for (int status : {500, 502, 503, 504}) EXPECT_TRUE(is_server_error(status)) << status;
  // 501, 505 and 599 keep their own pages although they begin with 5, so a plain range check from
  // 500 to 599 would fail here.
  for (int status : {0, 200, 204, 301, 400, 401, 403, 404, 501, 505, 599}) {
    EXPECT_FALSE(is_server_error(status)) << status;
  }
}

TEST(PageNotices, TheLineNamesTheReasonAndTheAddressWithoutItsQuery) {
  // The address is cut at the query, so a token in it stays out of the log, and the fragment
  // behind it goes too. The line brings its own newline.
  EXPECT_EQ(failure_line("https://dashboard.zelkora.com/orders?token=secret#x",
                         "the server answered 502"),
            "the dashboard page could not be loaded (the server answered 502): "
            "https://dashboard.zelkora.com/orders\n");
  // Without a query the cut has to come at the fragment.
  EXPECT_EQ(failure_line("https://dashboard.zelkora.com/#frag", "timed out: no detail"),
            "the dashboard page could not be loaded (timed out: no detail): "
            "https://dashboard.zelkora.com/\n");
}

TEST(PageNotices, AttemptsComeAfterTwoSecondsDoublingUpToThirty) {
  RetrySeries series;
  // failed() answers true for the first failure of a series and false for those that follow, so a
  // long outage is reported once.
  EXPECT_TRUE(series.failed());
  std::vector<std::chrono::seconds> delays = {series.delay()};
  // With the delay taken before the loop this makes 13 in all. Doubling gives 2, 4, 8 and 16; the
  // next would be 32 and is held at 30 from then on.
  for (int i = 0; i < 12; ++i) {
    EXPECT_FALSE(series.failed());
    delays.push_back(series.delay());
  }
  const std::vector<std::chrono::seconds> expected = {2s,  4s,  8s,  16s, 30s, 30s, 30s,
                                                      30s, 30s, 30s, 30s, 30s, 30s};
  EXPECT_EQ(delays, expected);
  // A page that arrives ends the series: the next failure begins a new one, reported again.
  series.page_arrived();
  EXPECT_TRUE(series.failed());
  // The delay starts over as well, at 2 seconds instead of the 30 reached before.
  EXPECT_EQ(series.delay(), 2s);
}

TEST(PageNotices, ThePageEscapesEverythingAndLinksOnlyToWebAddresses) {
  const Notice notice{"<b>t</b>", "a & b \"quoted\" 'single'", "Go <now>"};
  // The address begins like a web address, so it does get a link. Its quote would end the href
  // attribute if it were copied as it is, and its tail spells the name of one of the page's own
  // fields.
  const std::string hostile = "https://x.example/\"><script>alert(1)</script>@ACTION_LABEL@";
  const std::string page = notice_page(notice, hostile);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  // The text must still be there in escaped form; the two checks above would pass on a page that
  // had merely dropped it.
  EXPECT_NE(page.find("<h1 id=\"title\">&lt;b&gt;t&lt;/b&gt;</h1>"), std::string::npos);
  EXPECT_NE(page.find("a &amp; b &quot;quoted&quot; &#39;single&#39;"), std::string::npos);
  EXPECT_NE(page.find(">Go &lt;now&gt;</a>"), std::string::npos);
  // Text put into the page is never read again as one of its fields.
  EXPECT_NE(page.find("&lt;/script&gt;@ACTION_LABEL@"), std::string::npos);
  // The first @ in the page is the one from the address, so no field name of the page was left
  // unfilled ahead of it.
  EXPECT_EQ(page.find('@'), page.find("@ACTION_LABEL@"));
  // Anything but an http(s) address gets no link.
  for (const char* address : {"javascript:alert(1)", "file:///etc/passwd", "zelkora://x", ""}) {
    SCOPED_TRACE(address);
    // The link stays in the page but leads nowhere, for an empty address just as for a foreign
    // scheme.
    EXPECT_NE(notice_page(notice, address).find("href=\"#\""), std::string::npos);
  }
  // Plain http with a port is accepted too. The & is written as &amp; in the attribute, which a
  // browser reads back as &, so the link still leads to the same address.
  EXPECT_NE(notice_page(notice, "http://127.0.0.1:8080/a?b=1&c=2")
                .find("href=\"http://127.0.0.1:8080/a?b=1&amp;c=2\""),
            std::string::npos);
}

}  // namespace
}  // namespace zk::host::notices
