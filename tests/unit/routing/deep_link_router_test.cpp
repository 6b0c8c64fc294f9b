// DeepLinkRouter: the routing of link events and load steps, through the same code the
// listeners run, with a window that records what it was asked to do; the queue of consume
// navigations on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

#include "deep_link_router.hpp"

namespace zk::shell {
namespace {

// Drives link payloads and load steps through the router and checks which operations reach a
// window, and in what order. A payload enters through route_link_event, which navigates at once or
// leaves the target waiting in a LinkQueue; route_load_step then reports the load of the sent
// target and releases the next one. The queue is shared by both calls, so a test has to pass the
// same one throughout. Later tests leave out the window and call the queue with times they choose,
// to check its matching of answers, its time limit and its bounds.
constexpr std::string_view kOrigin = "https://dashboard.zelkora.com";

// One payload with the navigations it must cause. Empty targets mean that the window must not be
// touched at all, not merely that it is not navigated.
struct Case {
  std::string payload;
  std::vector<std::string> targets;  // hrefs of the navigations, in order
  const char* why;
};

// Ends in "?" so that a row just appends the query it expects; with an empty query the bare "?"
// remains. It has to be defined above kCases, whose rows are built from it during the same
// start-up initialization.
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

// Records every operation; each but a navigation fails, so that the router is seen to go on
// regardless. A failed navigation counts as one that could not be sent.
struct RecordingWindow {
  // Owned by the test, which must keep it alive as long as the window is used.
  std::vector<std::string>* log;
  bool navigations_succeed = true;
  // The attempt is logged before the outcome is chosen, so a refused navigation shows up in the
  // log too.
  Result<void> navigate(const url::Url& target) {
    auto result = note("navigate " + target.href());
    if (navigations_succeed) return {};
    return result;
  }
  Result<void> show() { return note("show"); }
  Result<void> unminimize() { return note("unminimize"); }
  Result<void> set_focus() { return note("focus"); }
  // Fails unconditionally; navigate() is the one caller that may replace this result with success.
  Result<void> note(std::string op) {
    log->push_back(std::move(op));
    return fail("refused");
  }
};

// Routes the payload, then answers each navigation the window was sent (its load starts and
// commits) until nothing more is sent.
std::vector<std::string> route(std::string_view payload, bool has_main = true,
                               int* lookups = nullptr) {
  // The log doubles as the work list: the loop below reads the navigations from it while the
  // router appends new ones.
  std::vector<std::string> log;
  RecordingWindow window{&log};
  LinkQueue queue;
  auto find_main = [&]() -> RecordingWindow* {
    if (lookups) ++*lookups;
    return has_main ? &window : nullptr;
  };
  route_link_event(payload, kOrigin, queue, find_main);
  // The size is read anew on each pass, since answering one navigation may append the next. With
  // two links the log first holds one navigation and two rounds of show, unminimize and focus;
  // answering the first adds the second at the end, and the loop reaches it.
  for (std::size_t answered = 0; answered < log.size(); ++answered) {
    if (!log[answered].starts_with("navigate ")) continue;
    // Cuts off the nine characters of "navigate ". The copy matters, because the calls below can
    // grow the log and move its strings.
    const std::string target = log[answered].substr(9);
    route_load_step(host::LoadStep::kStarted, target, queue, find_main);
    route_load_step(host::LoadStep::kCommitted, target, queue, find_main);
  }
  // Each sent navigation was answered, so a queue still waiting here would have lost an answer.
  EXPECT_FALSE(queue.awaiting_answer());
  return log;
}

class RouterTest : public testing::TestWithParam<Case> {};

// For targets A and B the expected log is: navigate A, show, unminimize, focus, show, unminimize,
// focus, navigate B. The second round of window calls comes before B, as B still waits for the
// answer to A.
TEST_P(RouterTest, NavigatesToConsumeTargetsOneAfterTheOtherAndBringsTheWindowForward) {
  const Case& c = GetParam();
  // The first target goes at once; every link brings the window forward; each later target
  // goes once the one before it was answered.
  std::vector<std::string> expected;
  if (!c.targets.empty()) expected.push_back("navigate " + c.targets.front());
  for (std::size_t i = 0; i < c.targets.size(); ++i) {
    expected.insert(expected.end(), {"show", "unminimize", "focus"});
  }
  for (std::size_t i = 1; i < c.targets.size(); ++i) expected.push_back("navigate " + c.targets[i]);
  EXPECT_EQ(route(c.payload), expected) << c.why << ": " << c.payload;
}

// No target may be queued without a window either, or the queue would be left awaiting an answer
// and route() would report it.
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

// Compare the order with the successful case: here the second navigation stands before its own
// show, since the refusal of the first left nothing to wait for. No load step is reported at all.
TEST(RouterWindowTest, ANavigationTheWindowRefusesCountsAsAnsweredAndTheNextGoes) {
  std::vector<std::string> log;
  RecordingWindow window{&log, false};
  LinkQueue queue;
  route_link_event(R"(["zelkora://x?a=1", "zelkora://y?b=2"])", kOrigin, queue,
                   [&] { return &window; });
  EXPECT_EQ(log, (std::vector<std::string>{"navigate " + kConsume + "a=1", "show", "unminimize",
                                           "focus", "navigate " + kConsume + "b=2", "show",
                                           "unminimize", "focus"}));
  EXPECT_FALSE(queue.awaiting_answer());
}

// The first target is in flight and the second waits when the window closes. Answering the first
// would release the second, but the lookup now yields null, so the queue must end up empty and
// idle instead of awaiting a load that cannot come.
TEST(RouterWindowTest, WaitingLinksAreGivenUpWhenTheWindowIsGone) {
  std::vector<std::string> log;
  RecordingWindow window{&log};
  bool open = true;
  LinkQueue queue;
  auto find_main = [&]() -> RecordingWindow* { return open ? &window : nullptr; };
  route_link_event(R"(["zelkora://x?a=1", "zelkora://y?b=2"])", kOrigin, queue, find_main);
  EXPECT_EQ(queue.waiting(), 1u);
  open = false;
  route_load_step(host::LoadStep::kStarted, kConsume + "a=1", queue, find_main);
  route_load_step(host::LoadStep::kCommitted, kConsume + "a=1", queue, find_main);
  EXPECT_EQ(queue.waiting(), 0u);
  EXPECT_FALSE(queue.awaiting_answer());
  EXPECT_EQ(std::count(log.begin(), log.end(), "navigate " + kConsume + "b=2"), 0);
}

TEST(RouterWindowTest, AnOverflowDropsTheOldestWaitingLinkWithOneLineNamingNoLink) {
  std::vector<std::string> log;
  RecordingWindow window{&log};
  // Room for two waiting links; the one in flight does not count. n=0 is sent, n=1 and n=2 wait,
  // and the fourth link pushes out n=1.
  LinkQueue queue(2);
  auto find_main = [&] { return &window; };
  // Capturing has to begin before the event is routed, because the line is written during that
  // call.
  testing::internal::CaptureStderr();
  route_link_event(
      R"(["zelkora://x?n=0", "zelkora://x?n=1", "zelkora://x?n=2", "zelkora://x?secret=3"])",
      kOrigin, queue, find_main);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "a deep link was dropped: more than 2 links (or too many bytes of links) were waiting "
            "for the window; the oldest waiting link was given up\n");
  EXPECT_EQ(err.find("secret"), std::string::npos);
  std::vector<std::string> sent;
  // Each round collects navigations not seen before and then answers the latest with a failed
  // load, which releases the next. Three targets are sent, so the fourth round answers the last
  // one again, which must send nothing more. sent.back() is valid from the first round on, as n=0
  // went out at once.
  for (int i = 0; i < 4; ++i) {
    for (const auto& op : log) {
      if (op.starts_with("navigate ") &&
          std::find(sent.begin(), sent.end(), op.substr(9)) == sent.end()) {
        sent.push_back(op.substr(9));
      }
    }
    route_load_step(host::LoadStep::kStarted, sent.back(), queue, find_main);
    route_load_step(host::LoadStep::kFailed, sent.back(), queue, find_main);
  }
  EXPECT_EQ(sent,
            (std::vector<std::string>{kConsume + "n=0", kConsume + "n=2", kConsume + "secret=3"}));
}

// The queue on its own, with a clock of the test's choosing.
class LinkQueueTest : public testing::Test {
 protected:
  using Clock = LinkQueue::Clock;
  // The queue takes the time as an argument, so tests can step over its limit without sleeping.
  Clock::time_point at(int seconds) const { return t0_ + std::chrono::seconds(seconds); }
  Clock::time_point t0_ = Clock::now();
};

TEST_F(LinkQueueTest, OnlyTheTargetsOwnLoadAnswersIt) {
  LinkQueue queue;
  EXPECT_EQ(queue.add("a", at(0)).navigate, "a");
  EXPECT_EQ(queue.add("b", at(0)).navigate, std::nullopt);
  EXPECT_EQ(queue.add("c", at(0)).navigate, std::nullopt);
  EXPECT_EQ(queue.waiting(), 2u);
  // The page's own load that was going on when "a" was sent ends, cancelled or committed:
  // that answers nothing.
  EXPECT_EQ(queue.on_load_step(host::LoadStep::kFailed, "page", at(1)), std::nullopt);
  // "page" never started while "a" was in flight and is not its address, so its commit cannot be
  // the answer.
  EXPECT_EQ(queue.on_load_step(host::LoadStep::kCommitted, "page", at(1)), std::nullopt);
  EXPECT_EQ(queue.on_load_step(host::LoadStep::kStarted, "other", at(1)), std::nullopt);
  EXPECT_EQ(queue.on_load_step(host::LoadStep::kCommitted, "other", at(1)), std::nullopt);
  // Its own start, then a commit under the address it was redirected to.
  EXPECT_EQ(queue.on_load_step(host::LoadStep::kStarted, "a", at(1)), std::nullopt);
  // Once the start of "a" was seen, a commit under another address is accepted as its end; the
  // "other" load above had no such start before it.
  EXPECT_EQ(queue.on_load_step(host::LoadStep::kCommitted, "a-redirected", at(2)), "b");
  // A failure answers too.
  EXPECT_EQ(queue.on_load_step(host::LoadStep::kStarted, "b", at(2)), std::nullopt);
  EXPECT_EQ(queue.on_load_step(host::LoadStep::kFailed, "b", at(2)), "c");
  // A commit under the target's own address answers even when its start went unseen.
  EXPECT_EQ(queue.on_load_step(host::LoadStep::kCommitted, "c", at(3)), std::nullopt);
  EXPECT_FALSE(queue.awaiting_answer());
  // Idle again: the next target goes at once.
  EXPECT_EQ(queue.add("d", at(4)).navigate, "d");
}

// The limit counts from the moment a target is sent. "a" goes at 0, so 9 is too early and exactly
// 10 is enough. "b" goes at 10, so "c" still waits at 15; at 20 the arrival of "d" sends "c", and
// "d" itself waits.
TEST_F(LinkQueueTest, AnAnswerThatNeverComesCountsAsGivenAfterTheLimit) {
  LinkQueue queue(LinkQueue::kCapacity, std::chrono::seconds(10));
  EXPECT_EQ(queue.add("a", at(0)).navigate, "a");
  EXPECT_EQ(queue.add("b", at(5)).navigate, std::nullopt);
  EXPECT_EQ(queue.on_load_step(host::LoadStep::kStarted, "x", at(9)), std::nullopt);
  // Any news after the limit sends the next one, a new link as well as a load step.
  EXPECT_EQ(queue.on_load_step(host::LoadStep::kStarted, "x", at(10)), "b");
  EXPECT_EQ(queue.add("c", at(15)).navigate, std::nullopt);
  EXPECT_EQ(queue.add("d", at(20)).navigate, "c");
  EXPECT_EQ(queue.waiting(), 1u);
}

// "t0" is in flight and takes no place. "t4" pushes out "t1" and "t5" pushes out "t2", which
// leaves "t3", "t4" and "t5".
TEST_F(LinkQueueTest, BoundedWaitingListDropsTheOldestAndKeepsOrder) {
  LinkQueue queue(3);
  EXPECT_EQ(queue.add("t0", at(0)).navigate, "t0");
  for (const char* t : {"t1", "t2", "t3"}) EXPECT_FALSE(queue.add(t, at(0)).dropped_oldest);
  for (const char* t : {"t4", "t5"}) EXPECT_TRUE(queue.add(t, at(0)).dropped_oldest);
  EXPECT_EQ(queue.waiting(), 3u);
  std::vector<std::string> sent;
  // Answers the target in flight until nothing is released; "t0" is the starting point and
  // therefore missing from the result.
  for (std::string current = "t0";;) {
    queue.on_load_step(host::LoadStep::kStarted, current, at(1));
    auto next = queue.on_load_step(host::LoadStep::kCommitted, current, at(1));
    if (!next) break;
    sent.push_back(*next);
    current = *next;
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"t3", "t4", "t5"}));
}

TEST_F(LinkQueueTest, WaitingBytesAreBoundedToo) {
  // The count limit of 100 is out of reach here, so each drop below comes from the limit of 10
  // bytes.
  LinkQueue queue(100, LinkQueue::kAnswerLimit, 10);
  EXPECT_EQ(queue.add("in-flight-is-not-counted", at(0)).navigate, "in-flight-is-not-counted");
  EXPECT_FALSE(queue.add("aaaa", at(0)).dropped_oldest);
  EXPECT_FALSE(queue.add("bbbb", at(0)).dropped_oldest);
  // 4 + 4 + 4 > 10: the oldest goes.
  EXPECT_TRUE(queue.add("cccc", at(0)).dropped_oldest);
  // One larger than the bound alone still waits, alone.
  EXPECT_TRUE(queue.add("dddddddddddd", at(0)).dropped_oldest);
  EXPECT_EQ(queue.waiting(), 1u);
  // Reports the target in flight as unsent, which hands over the waiting one and empties the list.
  EXPECT_EQ(queue.not_sent(at(0)), "dddddddddddd");
  EXPECT_FALSE(queue.add("eeeeeeeeee", at(0)).dropped_oldest)
      << "the bytes of sent links are freed";
}

TEST_F(LinkQueueTest, NotSentAndClear) {
  LinkQueue queue;
  queue.add("a", at(0));
  queue.add("b", at(0));
  queue.add("c", at(0));
  // A target that could not be sent counts as answered: "b" takes its place in flight and "c"
  // keeps waiting. clear() then has to forget both.
  EXPECT_EQ(queue.not_sent(at(0)), "b");
  queue.clear();
  EXPECT_FALSE(queue.awaiting_answer());
  EXPECT_EQ(queue.waiting(), 0u);
  // With nothing waiting there is no next target, and the queue stays idle, so "d" goes at once.
  EXPECT_EQ(queue.not_sent(at(0)), std::nullopt);
  EXPECT_EQ(queue.add("d", at(0)).navigate, "d");
}

// A void payload gives no list, while "[]" gives a list without entries; callers must test for the
// list before reading it.
TEST(RouterPayloadTest, VoidPayloadIsDistinctFromEmpty) {
  EXPECT_FALSE(parse_link_payload(R"(["zelkora://x", 5])"));
  auto empty = parse_link_payload("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// A scheme that merely begins with the right name yields no target. The second half shows that the
// origin comes from the argument, port included, and that the link's host "x" is dropped.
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
