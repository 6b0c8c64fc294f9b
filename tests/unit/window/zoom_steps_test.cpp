/*
 * Checks the zoom steps and the file that keeps the zoom level. step() moves from any factor to
 * the neighbouring step in the given direction, and save() and load() must give back the same
 * number or report that there is none.
 */
#include "zoom_steps.hpp"

#include "temp_folder.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zk::host::zoom {
namespace {

struct StepCase {
  double from;
  // Positive goes up, negative goes down, and 0 leaves the factor as it is.
  int direction;
  double to;
};

class ZoomStepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(ZoomStepTest, GoesToTheNextStep) {
  EXPECT_DOUBLE_EQ(step(GetParam().from, GetParam().direction), GetParam().to);
}

INSTANTIATE_TEST_SUITE_P(Steps, ZoomStepTest,
                         ::testing::Values(StepCase{1.0, 1, 1.1}, StepCase{1.0, -1, 0.9},
                                           StepCase{1.1, 1, 1.25}, StepCase{0.9, 1, 1.0},
                                           // between two steps: the nearer one that way
                                           StepCase{1.2, 1, 1.25}, StepCase{1.2, -1, 1.1},
                                           // the ends hold
                                           StepCase{3.0, 1, 3.0}, StepCase{0.5, -1, 0.5},
                                           StepCase{9.0, -1, 3.0}, StepCase{0.1, 1, 0.5},
                                           StepCase{1.25, 0, 1.25}));

class ZoomFileTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    file_ = root_ + "/zoom-level";
  }
  void write(const std::string& text) { std::ofstream(file_) << text; }

  std::string file_;
};

TEST_F(ZoomFileTest, KeptLevelIsReadBack) {
  ASSERT_TRUE(save(file_, 1.25));
  EXPECT_EQ(load(file_), 1.25);
  ASSERT_TRUE(save(file_, 0.67));
  // 0.67 has no exact binary form, so the text written by save() must carry enough digits to read
  // back the very same double.
  EXPECT_EQ(load(file_), 0.67);
}

TEST_F(ZoomFileTest, MissingOrUnreadableLevelIsNone) {
  EXPECT_EQ(load(file_), std::nullopt);
  // Covers empty text, trailing characters, values that are not finite, and numbers that parse but
  // lie outside the accepted range, such as 40.
  for (const char* text : {"", "big", "1.5x", "nan", "inf", "-1", "0", "40", "1e308"}) {
    write(text);
    EXPECT_EQ(load(file_), std::nullopt) << text;
  }
}

TEST_F(ZoomFileTest, SaveInAMissingFolderFailsAndLeavesNothing) {
  EXPECT_FALSE(save(root_ + "/missing/zoom-level", 1.5));
  EXPECT_FALSE(std::filesystem::exists(root_ + "/missing"));
}

}  // namespace
}  // namespace zk::host::zoom
