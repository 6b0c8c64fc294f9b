// Where a window opens from what was kept of it, how its state is followed, and the state
// file: kept whole, and ignored with one line when it is not ours.
#include "host/window_placement.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace zk::host::placement {
namespace {

// The size used when nothing was kept, as in the first case of the table.
constexpr Size kInitial{1200, 800};
// The lower bound for a restored size. It is applied to each dimension on its own: 300 x 2000
// becomes 880 x 2000 when no monitor is known.
constexpr Size kMinimum{880, 600};

// A laptop screen with a panel at the bottom (primary), a second monitor right of it, and a
// monitor at 150 % as Windows reports it (physical desktop units).
const Monitor kLaptop{"eDP-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1, true};
// Starts at x 1920, exactly where the laptop screen ends, and has no panel, so its work area is
// the whole monitor.
const Monitor kSecond{"HDMI-1", {1920, 0, 2560, 1440}, {1920, 0, 2560, 1440}, 1, false};
// Takes the same place as kSecond, so a case uses one or the other. At scale 1.5 the work area of
// 3840 x 2100 physical units is 2560 x 1400 logical pixels, which is the size the clamping case
// expects.
const Monitor kScaled{"DISPLAY2", {1920, 0, 3840, 2160}, {1920, 0, 3840, 2100}, 1.5, false};
// Its work area of 800 x 560 is below kMinimum in both directions, so the clamp to the work area
// and the minimum contradict each other; the minimum wins.
const Monitor kTiny{"tiny", {0, 0, 800, 600}, {0, 0, 800, 560}, 1, true};

// One row of the placement table. Sizes are logical pixels, while positions are desktop units; the
// two differ only on a scaled monitor.
struct PlaceCase {
  const char* why;
  // Empty means nothing was kept, which is different from a kept state without a position.
  std::optional<Kept> kept;
  // The order does not decide which monitor is the fallback: one case lists kSecond first and
  // still expects the window on the primary laptop screen.
  std::vector<Monitor> monitors;
  // An empty position leaves the placing to the system.
  Placement expected;
};

// Test names say the case, not its bytes.
void PrintTo(const PlaceCase& c, std::ostream* out) { *out << c.why; }

// A kept state without a position, as on Wayland, still has its size checked: 4000 x 700 becomes
// 1920 x 700 on the laptop screen. With no monitors at all, a kept position is dropped because
// nothing can confirm it.
class PlaceTest : public ::testing::TestWithParam<PlaceCase> {};

// For a maximized window the named monitor counts too. At (100, 50) with "HDMI-1" connected, the
// window is centred there, so that it maximizes on that monitor: x is 1920 + (2560 - 1000) / 2 =
// 2700 and y is (1440 - 700) / 2 = 370. If it already lies on that monitor, or the monitor is gone
// while the title bar is visible elsewhere, the position stays.
TEST_P(PlaceTest, OpensWhereItIsSound) {
  const auto& c = GetParam();
  EXPECT_EQ(place(c.kept, c.monitors, kInitial, kMinimum), c.expected) << c.why;
}

// Builds a kept state with a known position. The cases without a position write Kept out, since
// this helper sets one in every state it returns.
Kept at(int x, int y, int width, int height, bool maximized = false, std::string monitor = "") {
  return {{width, height}, Point{x, y}, maximized, std::move(monitor)};
}

// Centring 1000 x 700 in the laptop's 1920 x 1040 work area gives ((1920 - 1000) / 2, (1040 - 700)
// / 2) = (460, 170), the answer for each refused position on that screen. The grip is 120 units: x
// 1800 leaves 1920 - 1800 = 120 and is kept, 1801 leaves 119 and is refused, and -880 leaves 120
// on the other side. On the scaled monitor 1200 x 800 logical pixels cover 1800 x 1200 units, and
// the centring uses those.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlaceTest,
    ::testing::Values(PlaceCase{"first start: the initial size, placed by the system",
                                std::nullopt,
                                {kLaptop},
                                {{1200, 800}, std::nullopt, false}},
                      PlaceCase{"on the primary monitor",
                                at(100, 50, 1000, 700),
                                {kLaptop, kSecond},
                                {{1000, 700}, Point{100, 50}, false}},
                      PlaceCase{"on the second monitor",
                                at(2000, 100, 1000, 700),
                                {kLaptop, kSecond},
                                {{1000, 700}, Point{2000, 100}, false}},
                      PlaceCase{"its monitor is gone: centred on the primary one",
                                at(2000, 100, 1000, 700),
                                {kLaptop},
                                {{1000, 700}, Point{460, 170}, false}},
                      PlaceCase{"far outside every monitor",
                                at(-50000, 90000, 1000, 700),
                                {kSecond, kLaptop},
                                {{1000, 700}, Point{460, 170}, false}},
                      PlaceCase{"title bar above the work area",
                                at(100, -10, 1000, 700),
                                {kLaptop},
                                {{1000, 700}, Point{460, 170}, false}},
                      PlaceCase{"title bar under the panel",
                                at(100, 1020, 1000, 700),
                                {kLaptop},
                                {{1000, 700}, Point{460, 170}, false}},
                      PlaceCase{"a grip's width of the title bar is enough",
                                at(1800, 10, 1000, 700),
                                {kLaptop},
                                {{1000, 700}, Point{1800, 10}, false}},
                      PlaceCase{"less than a grip's width is not",
                                at(1801, 10, 1000, 700),
                                {kLaptop},
                                {{1000, 700}, Point{460, 170}, false}},
                      PlaceCase{"left of the monitor by all but a grip",
                                at(-880, 10, 1000, 700),
                                {kLaptop},
                                {{1000, 700}, Point{-880, 10}, false}},
                      PlaceCase{"larger than the work area: clamped to it",
                                at(0, 0, 3000, 2000),
                                {kLaptop},
                                {{1920, 1040}, Point{0, 0}, false}},
                      PlaceCase{"smaller than the minimum",
                                at(10, 10, 300, 200),
                                {kLaptop},
                                {{880, 600}, Point{10, 10}, false}},
                      PlaceCase{"a work area below the minimum: the minimum holds",
                                at(0, 0, 1200, 800),
                                {kTiny},
                                {{880, 600}, Point{0, 0}, false}},
                      PlaceCase{"maximized on a connected monitor: reopens there",
                                at(100, 50, 1000, 700, true, "HDMI-1"),
                                {kLaptop, kSecond},
                                {{1000, 700}, Point{2700, 370}, true}},
                      PlaceCase{"maximized where it was placed",
                                at(2000, 50, 1000, 700, true, "HDMI-1"),
                                {kLaptop, kSecond},
                                {{1000, 700}, Point{2000, 50}, true}},
                      PlaceCase{"maximized on a monitor that is gone: where the title bar is",
                                at(100, 50, 1000, 700, true, "HDMI-1"),
                                {kLaptop},
                                {{1000, 700}, Point{100, 50}, true}},
                      PlaceCase{"logical size on a scaled monitor stays the same",
                                at(2000, 100, 1200, 800),
                                {kLaptop, kScaled},
                                {{1200, 800}, Point{2000, 100}, false}},
                      PlaceCase{"clamped to a scaled work area in logical pixels",
                                at(1920, 0, 3000, 2000),
                                {kLaptop, kScaled},
                                {{2560, 1400}, Point{1920, 0}, false}},
                      PlaceCase{
                          "centred on a scaled monitor in its own units",
                          at(-9000, 0, 1200, 800, true, "DISPLAY2"),
                          {kLaptop, kScaled},
                          {{1200, 800}, Point{1920 + (3840 - 1800) / 2, (2100 - 1200) / 2}, true}},
                      PlaceCase{"no position known (Wayland): size and maximized only",
                                Kept{{1000, 700}, std::nullopt, true, "eDP-1"},
                                {kLaptop},
                                {{1000, 700}, std::nullopt, true}},
                      PlaceCase{"no position known: still clamped to the monitor",
                                Kept{{4000, 700}, std::nullopt, false, ""},
                                {kLaptop},
                                {{1920, 700}, std::nullopt, false}},
                      PlaceCase{"no monitor known: nothing to check the position against",
                                at(100, 50, 300, 2000),
                                {},
                                {{880, 2000}, std::nullopt, false}}));

TEST(WindowTracker, KeepsTheNormalGeometryThroughMaximizeAndMinimize) {
  // The tracker starts from the placement; the monitor name stays empty until a window has been
  // observed.
  Tracker tracker(Placement{{1200, 800}, std::nullopt, false});
  EXPECT_EQ(tracker.kept(), (Kept{{1200, 800}, std::nullopt, false, ""}));

  // The three flags are minimized, maximized and fullscreen, in that order. The result tells
  // whether kept() changed.
  EXPECT_TRUE(tracker.observe({false, false, false, {1000, 700}, Point{40, 30}, "eDP-1"}));
  EXPECT_EQ(tracker.kept(), (Kept{{1000, 700}, Point{40, 30}, false, "eDP-1"}));
  EXPECT_FALSE(tracker.observe({false, false, false, {1000, 700}, Point{40, 30}, "eDP-1"}))
      << "nothing changed";

  // Maximized: the maximized size and place are not the normal ones.
  EXPECT_TRUE(tracker.observe({false, true, false, {2560, 1440}, Point{1920, 0}, "HDMI-1"}));
  // Only the maximized flag and the monitor were taken over. Keeping 2560 x 1440 as the normal
  // size would leave the window nothing smaller to return to.
  EXPECT_EQ(tracker.kept(), (Kept{{1000, 700}, Point{40, 30}, true, "HDMI-1"}));

  // Minimized or fullscreen: nothing of it is kept, so neither is ever restored.
  EXPECT_FALSE(tracker.observe({true, false, false, {1, 1}, Point{-32000, -32000}, "eDP-1"}));
  // Fullscreen covers the same area as the maximized window above, so the flag alone has to tell
  // them apart.
  EXPECT_FALSE(tracker.observe({false, false, true, {2560, 1440}, Point{1920, 0}, "HDMI-1"}));
  // The monitor is still "HDMI-1", although the minimized observation named "eDP-1".
  EXPECT_EQ(tracker.kept(), (Kept{{1000, 700}, Point{40, 30}, true, "HDMI-1"}));

  // Minimized from maximized, without a look at the maximized window in between: it returns
  // maximized, and that is kept.
  EXPECT_TRUE(tracker.observe({false, false, false, {1000, 700}, Point{40, 30}, "HDMI-1"}));
  // With both flags set, the size and the off-screen position are ignored, but the maximized flag
  // and the monitor are taken.
  EXPECT_TRUE(tracker.observe({true, true, false, {1, 1}, Point{-32000, -32000}, "eDP-1"}));
  EXPECT_EQ(tracker.kept(), (Kept{{1000, 700}, Point{40, 30}, true, "eDP-1"}));

  // Back to normal where the system put it.
  EXPECT_TRUE(tracker.observe({false, false, false, {1000, 700}, Point{2100, 60}, "HDMI-1"}));
  // A normal window replaces everything again, including the maximized flag.
  EXPECT_EQ(tracker.kept(), (Kept{{1000, 700}, Point{2100, 60}, false, "HDMI-1"}));
}

TEST(WindowTracker, StartsFromWhereTheWindowOpened) {
  // The window opens maximized, yet its placement carries the normal geometry, which is what must
  // survive.
  Tracker tracker(Placement{{1000, 700}, Point{5, 6}, true});
  EXPECT_EQ(tracker.kept(), (Kept{{1000, 700}, Point{5, 6}, true, ""}));
  // Closed while still maximized: the normal geometry it opened with stays.
  EXPECT_TRUE(tracker.observe({false, true, false, {1920, 1040}, Point{0, 0}, "eDP-1"}));
  // The flag was set from the start, so the observation counted as a change only because the
  // monitor went from empty to "eDP-1".
  EXPECT_EQ(tracker.kept(), (Kept{{1000, 700}, Point{5, 6}, true, "eDP-1"}));
}

TEST(WindowStateText, RoundTrips) {
  // Covers a negative coordinate, an absent position, the position (0, 0), which must not be read
  // as absent, and a monitor name with a two-byte UTF-8 letter.
  for (const Kept& kept : {Kept{{1000, 700}, Point{-40, 30}, true, "HDMI-1"},
                           Kept{{880, 600}, std::nullopt, false, ""},
                           Kept{{1200, 800}, Point{0, 0}, false, "Ecran \xc3\xa9tendu"}}) {
    // Both calls get the same window name, because from_text refuses the state of another window.
    auto back = from_text("main", to_text("main", kept));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, kept);
  }
}

TEST(WindowStateText, RefusesWhatIsNotThisWindowsState) {
  // The valid remainder of a state. Rows that append it can only be refused for the format or
  // window in front of it.
  const std::string good =
      R"("width":1000,"height":700,"x":1,"y":2,"maximized":false,"monitor":"A")";
  // A text and the exact reason from_text must give for it.
  struct Refusal {
    std::string text;
    std::string reason;
  };
  // The rows go from text that is no JSON, through a foreign shape, format and window, to single
  // bad members. A size must be a whole number within limits: 0, 1000.5, 100001 and 1e30 are
  // refused, the last being far beyond what an int holds. An x without a y is no position, while a
  // state with neither is accepted elsewhere. A missing monitor name is refused although an empty
  // one is valid.
  const std::vector<Refusal> refusals = {
      {"", "not JSON"},
      {"\x01\x02garbage\xff", "not JSON"},
      {"{\"format\":1,", "not JSON"},
      {"[1000,700]", "not a window state"},
      {"{\"width\":1000}", "not a window state"},
      {R"({"format":2,"window":"main",)" + good + "}", "a window state of another format"},
      {R"({"format":"1","window":"main",)" + good + "}", "a window state of another format"},
      {R"({"format":1,"window":"other",)" + good + "}", "the state of another window"},
      {R"({"format":1,"window":7,)" + good + "}", "the state of another window"},
      {R"({"format":1,"window":"main","height":700,"maximized":false,"monitor":""})",
       "no usable size"},
      {R"({"format":1,"window":"main","width":0,"height":700,"maximized":false,"monitor":""})",
       "no usable size"},
      {R"({"format":1,"window":"main","width":1000.5,"height":700,"maximized":false,"monitor":""})",
       "no usable size"},
      {R"({"format":1,"window":"main","width":100001,"height":700,"maximized":false,"monitor":""})",
       "no usable size"},
      {R"({"format":1,"window":"main","width":1e30,"height":700,"maximized":false,"monitor":""})",
       "no usable size"},
      {R"({"format":1,"window":"main","width":1000,"height":700,"x":5,"maximized":false,"monitor":""})",
       "no usable position"},
      {R"({"format":1,"window":"main","width":1000,"height":700,"x":5,"y":-9999999,"maximized":false,"monitor":""})",
       "no usable position"},
      {R"({"format":1,"window":"main","width":1000,"height":700,"maximized":"yes","monitor":""})",
       "no maximized state"},
      {R"({"format":1,"window":"main","width":1000,"height":700,"maximized":true})",
       "no usable monitor name"},
      {R"({"format":1,"window":"main","width":1000,"height":700,"maximized":true,"monitor":")" +
           std::string(300, 'm') + "\"}",
       "no usable monitor name"},
  };
  for (const auto& r : refusals) {
    auto kept = from_text("main", r.text);
    ASSERT_FALSE(kept) << r.text;
    EXPECT_EQ(kept.error().message, r.reason) << r.text;
  }
}

// Gives each test a folder of its own, so that the tests can count the files in it and never meet
// a state saved by another one.
class WindowStateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock reading makes the folder name differ from run to run.
    folder_ = std::filesystem::temp_directory_path() /
              ("zk-window-state-" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    // The folder has to exist before a save, since save does not create it.
    std::filesystem::create_directories(folder_);
    file_ = (folder_ / "window-state.json").string();
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  // Binary mode writes the bytes unchanged. The temporary stream is closed at the end of the
  // statement, so a following load sees the complete text.
  void write(const std::string& text) { std::ofstream(file_, std::ios::binary) << text; }

  std::filesystem::path folder_;
  std::string file_;
};

TEST_F(WindowStateFile, SavedStateIsLoadedAndReplacedWhole) {
  const Kept first{{1000, 700}, Point{40, 30}, false, "eDP-1"};
  // Differs from the first state in every field and has no position, so anything left over from
  // the first save would show in the comparison.
  const Kept second{{900, 650}, std::nullopt, true, "HDMI-1"};
  testing::internal::CaptureStderr();
  // A missing file is the normal first start: no state and, as the captured output confirms below,
  // no message.
  EXPECT_EQ(load(file_, "main"), std::nullopt) << "no file yet";
  ASSERT_TRUE(save(file_, "main", first));
  EXPECT_EQ(load(file_, "main"), first);
  ASSERT_TRUE(save(file_, "main", second));
  EXPECT_EQ(load(file_, "main"), second);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Nothing is left beside it.
  std::vector<std::string> names;
  // A helper file left behind by save would appear as a second name.
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"window-state.json"});
}

TEST_F(WindowStateFile, ACorruptOrForeignFileIsIgnoredWithOneLine) {
  const std::string valid = to_text("main", Kept{{1000, 700}, Point{1, 2}, false, ""});
  // Half of a valid text stands for a file that was cut short. The padded text ends in a comma and
  // would not parse either, so the reason "too large" shows that the size is checked before the
  // content is read.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"garbage\n", "not JSON"},
      {valid.substr(0, valid.size() / 2), "not JSON"},
      {to_text("settings", Kept{{1000, 700}, std::nullopt, false, ""}),
       "the state of another window"},
      {"{\"format\":1,\"window\":\"main\"," + std::string(5000, ' ') + "}", "too large"},
  };
  for (const auto& [text, reason] : cases) {
    write(text);
    testing::internal::CaptureStderr();
    // Only the start of the text goes into the failure message, which keeps the padded case
    // readable.
    EXPECT_EQ(load(file_, "main"), std::nullopt) << text.substr(0, 60);
    // Comparing the complete output proves that there is exactly one line, naming the file and the
    // reason.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "window state ignored (" + file_ + "): " + reason + "\n");
  }
}

TEST_F(WindowStateFile, AFolderThatIsGoneIsNotWrittenInto) {
  const std::string nowhere = (folder_ / "gone" / "window-state.json").string();
  EXPECT_FALSE(save(nowhere, "main", Kept{{1000, 700}, std::nullopt, false, ""}));
  // A failed save must not bring the missing folder back.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "gone"));
}

}  // namespace
}  // namespace zk::host::placement
