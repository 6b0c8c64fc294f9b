// The application object on the in-memory backend: page-start scripts, window creation,
// look-up and closing, the end of the loop, and operations from other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "deep_link_router.hpp"
#include "harness.hpp"

namespace zk::host::testing {
namespace {

using namespace std::chrono_literals;

// Both services and the window bring scripts of their own, so the order between the groups and the
// order within each one can be seen in a single list.
TEST(PageStartScripts, BridgeFirstThenServicesInRegistrationOrderThenTheWindowsOwn) {
  auto journal = std::make_shared<std::vector<std::string>>();
  HarnessOptions options;
  options.services.push_back(std::make_unique<JournalService>(
      "first", std::vector<std::string>{"a1();", "a2();"}, journal));
  options.services.push_back(
      std::make_unique<JournalService>("second", std::vector<std::string>{"b1();"}, journal));
  auto h = make_harness(std::move(options));
  ASSERT_TRUE(h.open("main", {"w1();", "w2();"}));

  auto log = h.gui->log("main");
  ASSERT_TRUE(log);
  // One bridge script, three from the two services (a1, a2, b1) and two from the window make six.
  ASSERT_EQ(log->scripts.size(), 6u);
  const std::string& bridge = log->scripts[0];
  EXPECT_NE(bridge.find("const invokeKey = \"" + h.app->invoke_key() + "\";"), std::string::npos);
  EXPECT_NE(bridge.find("const windowLabel = \"main\";"), std::string::npos);
  // This platform's transport binding, as JavaScript string literals.
  const auto literal = [](std::string_view text) { return nlohmann::json(text).dump(); };
  EXPECT_NE(bridge.find("const bridgeUrl = " + literal(native_platform().origin.bridge_url) + ";"),
            std::string::npos);
  EXPECT_NE(
      bridge.find("const channelName = " + literal(native_platform().origin.message_channel) + ";"),
      std::string::npos);
  // Both searches return the first match, so equal offsets mean that no other name beginning with
  // __ZK_ stands ahead of __ZK_IPC_REPLY__, the one such name expected to remain in the finished
  // script.
  EXPECT_EQ(bridge.find("__ZK_"), bridge.find("__ZK_IPC_REPLY__")) << "a placeholder is left";
  EXPECT_EQ(std::vector<std::string>(log->scripts.begin() + 1, log->scripts.end()),
            (std::vector<std::string>{"a1();", "a2();", "b1();", "w1();", "w2();"}));
}

TEST(PageStartScripts, ALabelEntersTheBridgeOnlyAsAStringLiteral) {
  auto h = make_harness();
  const std::string label = "x\";alert(1);//";
  ASSERT_TRUE(h.open(label));
  const std::string& bridge = h.gui->log(label)->scripts.at(0);
  // The raw string shows the quote of the label escaped as \" in the script, so the literal runs
  // on to its real closing quote and alert(1) stays text. The next check looks for the unescaped
  // form, which would end the literal after x.
  EXPECT_NE(bridge.find(R"(const windowLabel = "x\";alert(1);//";)"), std::string::npos);
  EXPECT_EQ(bridge.find(R"("x";alert)"), std::string::npos) << "the label ended the string";
}

TEST(WindowCreation, TheBuiltWindowIsFoundByItsLabelAndLoadsItsPage) {
  auto h = make_harness();
  auto window = h.open("main");
  ASSERT_TRUE(window) << window.error().message;
  EXPECT_EQ(h.app->window("main"), *window);
  EXPECT_EQ((*window)->label(), "main");
  EXPECT_EQ(h.app->window("other"), nullptr);
  EXPECT_EQ(h.gui->log("main")->page, kDashboardPage);
}

TEST(WindowCreation, ADuplicateLabelIsRefusedAndTheBackendNeverAsked) {
  auto h = make_harness();
  ASSERT_TRUE(h.open("main"));
  auto again = h.open("main");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "a window labelled \"main\" already exists");
  // The count is still 1 from the first window, so the refusal came before the backend was asked
  // to create anything.
  EXPECT_EQ(h.gui->created.size(), 1u);
}

TEST(WindowCreation, WaitsOnTheLoopForABackendThatFinishesLater) {
  auto h = make_harness();
  h.gui->completion = FakeGui::Completion::kFromLoop;
  // While the first is being made, its label is taken.
  std::optional<Result<std::shared_ptr<Window>>> meanwhile;
  // Runs while the outer open() is still waiting, so this nested call for the same label meets a
  // window that is pending but not yet registered.
  h.gui->before_completion = [&] { meanwhile = h.open("main"); };
  auto window = h.open("main");
  ASSERT_TRUE(window) << window.error().message;
  EXPECT_EQ(h.app->window("main"), *window);
  // The optional separates two outcomes: empty means the hook never ran, while a value holding an
  // error means the second request was made and refused.
  ASSERT_TRUE(meanwhile.has_value()) << "the loop did not run while the window was made";
  EXPECT_FALSE(*meanwhile);
  EXPECT_EQ(h.gui->created.size(), 1u);
}

TEST(WindowCreation, GivesUpAtTheLimitAndDropsAWindowThatArrivesLate) {
  HarnessOptions options;
  // A short limit keeps the test quick, as the backend below never answers by itself and open()
  // has to wait the whole time out.
  options.window_creation_limit = 50ms;
  auto h = make_harness(std::move(options));
  h.gui->completion = FakeGui::Completion::kNever;
  auto window = h.open("main");
  ASSERT_FALSE(window);
  EXPECT_EQ(window.error().message, "the window \"main\" was not created within 50 ms");
  EXPECT_EQ(h.app->window("main"), nullptr);

  // The log is fetched before the late completion so that the window's fate can still be read once
  // the host has dropped it.
  auto late = h.gui->log("main");
  h.gui->complete_held();
  EXPECT_TRUE(late->destroyed) << "a window that came too late was kept";
  EXPECT_EQ(h.app->window("main"), nullptr);
  // Dropping the late window must not count as closing the last one, or a failed creation would
  // end the program.
  EXPECT_TRUE(h.loop->quits().empty());
  // The label is free again.
  h.gui->completion = FakeGui::Completion::kAtOnce;
  EXPECT_TRUE(h.open("main"));
}

TEST(WindowCreation, ABackendFailureIsReportedAndFreesTheLabel) {
  auto h = make_harness();
  h.gui->completion = FakeGui::Completion::kFailure;
  auto window = h.open("main");
  ASSERT_FALSE(window);
  EXPECT_EQ(window.error().message, "the engine refused the window");
  EXPECT_EQ(h.app->window("main"), nullptr);
  h.gui->completion = FakeGui::Completion::kAtOnce;
  // Opening the same label again proves that the failed attempt left no reservation behind;
  // otherwise this would be refused as a duplicate.
  EXPECT_TRUE(h.open("main"));
}

TEST(WindowCreation, NavigationsBeforeTheHandOverFollowTheWindowsOwnHandler) {
  auto h = make_harness();
  h.gui->completion = FakeGui::Completion::kFromLoop;
  std::vector<bool> decided;
  // The hook asks about two navigations before the window is handed over. The handler given to the
  // builder must already decide them: outside.example is refused and the dashboard page allowed,
  // hence {false, true}.
  h.gui->before_completion = [&] {
    decided.push_back(
        h.gui->host->allow_navigation("main", "https://outside.example/", Initiator::kPage));
    decided.push_back(h.gui->host->allow_navigation("main", kDashboardPage, Initiator::kPage));
  };
  WindowBuilder builder(*h.app, "main", *url::parse(kDashboardPage));
  builder.on_navigation(
      [](const url::Url& url, Initiator) { return url.hostname() == "dash.example.com"; });
  ASSERT_TRUE(builder.build());
  EXPECT_EQ(decided, (std::vector<bool>{false, true}));
  // Pages of a window the host does not hold go nowhere.
  EXPECT_FALSE(h.gui->host->allow_navigation("ghost", kDashboardPage, Initiator::kPage));
}

TEST(WindowCreation, AWindowClosedAsItIsHandedOverIsNotHeldAndItsCreationFails) {
  auto h = make_harness();
  // A second window stays open throughout, so that closing "main" during its creation does not
  // leave the host without windows.
  ASSERT_TRUE(h.open("side"));
  h.gui->completion = FakeGui::Completion::kFromLoop;
  // Closes the window after the backend has delivered it but before open() returns, the narrow gap
  // in which a closed window could otherwise be registered.
  h.gui->after_completion = [&] { h.gui->host->window_closed("main"); };
  auto window = h.open("main");
  ASSERT_FALSE(window);
  EXPECT_EQ(window.error().message, "the window \"main\" was closed while it opened");
  EXPECT_EQ(h.app->window("main"), nullptr);
  EXPECT_TRUE(h.gui->log("main")->destroyed);
  // The other window still ends the loop when it closes.
  h.gui->host->window_closed("side");
  // Exactly one quit is recorded, with code 0. The early close of "main" therefore added none, and
  // did not upset the tracking of the windows still open.
  EXPECT_EQ(h.loop->quits(), std::vector<int>{0});
}

TEST(WindowCreation, IsRefusedOffTheLoopThread) {
  auto h = make_harness();
  std::optional<Result<std::shared_ptr<Window>>> outcome;
  // Joining at once means the outcome is written before the main thread reads it, so no lock is
  // needed.
  std::thread([&] { outcome = h.open("main"); }).join();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(*outcome);
  EXPECT_TRUE(h.gui->created.empty()) << "the backend was called from another thread";
}

TEST(NewWindowRequests, OnlyWebPagesTheWindowAdmitsLoadInPlace) {
  auto h = make_harness();
  WindowBuilder builder(*h.app, "main", *url::parse(kDashboardPage));
  builder.on_navigation(
      [](const url::Url& url, Initiator) { return url.hostname() == "dash.example.com"; });
  ASSERT_TRUE(builder.build());
  struct Case {
    const char* url;
    bool in_place;
  };
  // The cases pass two hurdles: the address must be a web page, and the window's own handler must
  // admit its host. The entry with a leading space and an upper-case scheme shows that the address
  // is normalised before it is judged.
  for (const Case& c :
       {Case{"https://dash.example.com/invoice", true}, Case{" HTTPS://dash.example.com/x", true},
        Case{"https://outside.example/", false}, Case{"javascript:alert(1)", false},
        Case{"about:blank", false}, Case{"data:text/html,x", false},
        Case{"zelkora://orders/1", false}}) {
    EXPECT_EQ(h.gui->host->new_window_requested("main", c.url, Initiator::kUser), c.in_place)
        << c.url;
  }
  EXPECT_FALSE(h.gui->host->new_window_requested("ghost", kDashboardPage, Initiator::kUser));
}

TEST(PageProcessFailures, AreReloadedOnceAMinuteForEachWindow) {
  auto h = make_harness();
  ASSERT_TRUE(h.open("main"));
  ASSERT_TRUE(h.open("side"));
  EXPECT_TRUE(h.gui->host->page_process_failed("main"));
  // The calls follow one another directly, well inside the minute, so the one reload that "main"
  // may have is already spent.
  EXPECT_FALSE(h.gui->host->page_process_failed("main")) << "a page failing again at once";
  EXPECT_FALSE(h.gui->host->page_process_failed("main"));
  EXPECT_TRUE(h.gui->host->page_process_failed("side")) << "each window counts its own";
  // A window opened again under the same label starts afresh.
  h.gui->host->window_closed("main");
  ASSERT_TRUE(h.open("main"));
  EXPECT_TRUE(h.gui->host->page_process_failed("main"));
}

TEST(WindowClosing, TheClosedWindowIsForgottenAndOnlyTheLastEndsTheLoop) {
  auto h = make_harness();
  ASSERT_TRUE(h.open("main"));
  ASSERT_TRUE(h.open("side"));
  auto main_log = h.gui->log("main");

  h.gui->host->window_closed("main");
  EXPECT_EQ(h.app->window("main"), nullptr);
  EXPECT_NE(h.app->window("side"), nullptr);
  EXPECT_TRUE(main_log->destroyed);
  EXPECT_TRUE(h.loop->quits().empty()) << "a window is still open";

  // "side" is the only window left at this point, so an unknown label that was wrongly counted as
  // a close would show up as a quit.
  h.gui->host->window_closed("unknown");
  EXPECT_TRUE(h.loop->quits().empty()) << "closing a window the host does not hold ended it";

  h.gui->host->window_closed("side");
  EXPECT_EQ(h.loop->quits(), std::vector<int>{0});
}

TEST(AppRun, ClosingTheLastWindowEndsTheRunWithZeroAfterTheExitSteps) {
  auto journal = std::make_shared<std::vector<std::string>>();
  HarnessOptions options;
  options.services.push_back(
      std::make_unique<JournalService>("svc", std::vector<std::string>{}, journal));
  // Setup needs the harness, which does not exist until make_harness returns. The lambda captures
  // this pointer by reference and reads it when setup runs, so it must be assigned before run() is
  // called.
  Harness* self = nullptr;
  options.setup = [&](App& app) -> Result<void> {
    journal->push_back("setup");
    auto window = self->open("main");
    if (!window) return std::unexpected(window.error());
    // The user closes the window once the loop runs on.
    self->loop->post([&app] { static_cast<GuiHost&>(app).window_closed("main"); });
    return {};
  };
  auto h = make_harness(std::move(options));
  self = &h;
  EXPECT_EQ(h.app->run(), 0);
  EXPECT_EQ(*journal, (std::vector<std::string>{"start svc", "setup", "ready svc", "exit svc"}));
}

TEST(CrossThread, WindowOperationsFromAnotherThreadAreQueuedInCallOrder) {
  auto h = make_harness();
  auto window = h.open("main");
  ASSERT_TRUE(window);
  auto first = url::parse("https://dash.example.com/a");
  auto second = url::parse("https://dash.example.com/b");
  ASSERT_TRUE(first && second);
  // The join guarantees that all five operations are queued before the log is read. An entry found
  // there before run_pending() would have to come from the calling thread.
  std::thread([&] {
    EXPECT_TRUE((*window)->navigate(*first));
    EXPECT_TRUE((*window)->show());
    EXPECT_TRUE((*window)->unminimize());
    EXPECT_TRUE((*window)->set_focus());
    EXPECT_TRUE((*window)->navigate(*second));
  }).join();
  auto log = h.gui->log("main");
  EXPECT_TRUE(log->calls.empty()) << "an operation ran on the calling thread";
  h.loop->run_pending();
  EXPECT_EQ(log->calls,
            (std::vector<std::string>{"navigate https://dash.example.com/a", "show", "unminimize",
                                      "set_focus", "navigate https://dash.example.com/b"}));
}

TEST(CrossThread, AnOperationQueuedForAWindowClosedMeanwhileReachesNothing) {
  auto h = make_harness();
  auto window = h.open("main");
  ASSERT_TRUE(window);
  auto log = h.gui->log("main");
  // show() reports success because it was queued, not because it was carried out; the window
  // closes before the loop gets to it, and the queued task must then do nothing.
  std::thread([w = *window] { EXPECT_TRUE(w->show()); }).join();
  h.gui->host->window_closed("main");
  h.loop->run_pending();
  EXPECT_TRUE(log->calls.empty());
}

TEST(CrossThread, RunOnLoopRunsAtOnceOnTheLoopThreadAndQueuesFromOthers) {
  auto h = make_harness();
  std::vector<std::string> ran;
  h.app->run_on_loop([&] { ran.push_back("here"); });
  EXPECT_EQ(ran, std::vector<std::string>{"here"});
  std::thread([&] {
    EXPECT_FALSE(h.app->on_loop_thread());
    h.app->run_on_loop([&] { ran.push_back("there"); });
  }).join();
  // Still one entry after the join: the second task waits for run_pending(), while the first ran
  // inside the call because this thread owns the loop.
  EXPECT_EQ(ran.size(), 1u) << "a task from another thread ran on that thread";
  h.loop->run_pending();
  EXPECT_EQ(ran, (std::vector<std::string>{"here", "there"}));
}

TEST(CrossThread, LinksRoutedFromAnotherThreadWhileTheWindowClosesReachNothingAfterTheClose) {
  auto h = make_harness();
  ASSERT_TRUE(h.open("main"));
  auto log = h.gui->log("main");
  std::atomic<int> routed{0};
  // The router as the deep-link listener runs it, on a thread of its own, looking the window
  // up for every link while the loop's thread closes it.
  std::thread router([&] {
    shell::LinkQueue queue(500);
    for (int i = 0; i < 500; ++i) {
      shell::route_link_event(R"(["zelkora://auth/callback?a=1"])", "https://dash.example.com",
                              queue, [&] { return h.app->window("main"); });
      routed.fetch_add(1);
    }
  });
  // The close comes once the router is well under way and its links have begun to arrive.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Both conditions are needed: 50 routed links show that the router is busy, and a logged call
  // shows that one has arrived. Calls reach the log only through run_pending(), so the loop is
  // pumped while waiting, and the time limit stops a hang.
  while ((routed.load() < 50 || log->calls.empty()) && std::chrono::steady_clock::now() < limit) {
    h.loop->run_pending();
  }
  // Kept in a variable and asserted after the join: a failing ASSERT returns from the test at
  // once, and destroying a thread that is still joinable terminates the process.
  const bool reached_while_open = !log->calls.empty();
  h.gui->host->window_closed("main");
  // No queued task runs between the close and this count, so any growth seen after the final
  // run_pending() comes from an operation delivered to the closed window.
  const auto reached_before_close = log->calls.size();
  router.join();
  h.loop->run_pending();
  EXPECT_EQ(h.app->window("main"), nullptr);
  EXPECT_EQ(log->calls.size(), reached_before_close) << "an operation reached a closed window";
  ASSERT_TRUE(reached_while_open) << "no routed link reached the open window within 10 s";
  EXPECT_EQ(log->calls.front(), "navigate https://dash.example.com/desktop/consume?a=1");
}

// Load steps reach the watchers from the loop, after the backend's report has returned, in
// the order reported; commits come from document_started.
TEST(LoadWatchers, LearnEachStepFromTheLoopInOrder) {
  auto h = make_harness();
  ASSERT_TRUE(h.open("main"));
  std::vector<std::string> seen;
  h.app->watch_loads([&](std::string_view label, LoadStep step, std::string_view url) {
    // Indexed by the numeric value of LoadStep, so the names must stay in the order of the
    // enumerators: started 0, committed 1, failed 2.
    const char* names[] = {"started", "committed", "failed"};
    seen.push_back(std::string(label) + " " + names[static_cast<int>(step)] + " " +
                   std::string(url));
  });
  h.gui->host->load_step("main", LoadStep::kStarted, "https://dash.example.com/a");
  (void)h.gui->host->document_started("main", "https://dash.example.com/b");
  // No window labelled "side" was opened, yet its step is expected below: reports are passed on
  // with the label they came with.
  h.gui->host->load_step("side", LoadStep::kFailed, "https://dash.example.com/c");
  EXPECT_TRUE(seen.empty()) << "a watcher ran inside the backend's report";
  h.loop->run_pending();
  EXPECT_EQ(seen, (std::vector<std::string>{"main started https://dash.example.com/a",
                                            "main committed https://dash.example.com/b",
                                            "side failed https://dash.example.com/c"}));
}

}  // namespace
}  // namespace zk::host::testing
