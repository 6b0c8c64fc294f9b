// When the next check runs, and the rollback guard kept in the profile.

#include <gtest/gtest.h>

#include "files.hpp"
#include "update/profile_state.hpp"
#include "update/schedule.hpp"

namespace zk::update {
namespace {

using namespace std::chrono;

// The wait doubles from 30 minutes. After 16 hours it would be 32, so the 24-hour interval caps
// it.
TEST(CheckScheduleTest, FailuresBackOffUpToTheInterval) {
  CheckSchedule schedule(hours(24));
  const seconds expected[] = {minutes(30), hours(1),  hours(2),  hours(4),
                              hours(8),    hours(16), hours(24), hours(24)};
  for (seconds wait : expected) EXPECT_EQ(schedule.after_failure(), wait);
  // The count goes on after the wait has reached its cap; a success sets it to 0, and the next
  // failure waits 30 minutes again.
  EXPECT_EQ(schedule.failures(), 8);
  EXPECT_EQ(schedule.after_success(), hours(24));
  EXPECT_EQ(schedule.failures(), 0);
  EXPECT_EQ(schedule.after_failure(), minutes(30));
}

TEST(CheckScheduleTest, AShortIntervalBoundsTheFirstRetry) {
  CheckSchedule schedule(hours(1));
  // 30 minutes fits within the interval; the third wait would be 2 hours and is held at 1.
  EXPECT_EQ(schedule.after_failure(), minutes(30));
  EXPECT_EQ(schedule.after_failure(), hours(1));
  EXPECT_EQ(schedule.after_failure(), hours(1));
}

class ProfileStateTest : public testing::TempFolderTest {};

TEST_F(ProfileStateTest, TheHighestAcceptedVersionOnlyRises) {
  // The "profile" folder does not exist yet, so the first raise has to create it.
  const auto file = std::filesystem::path(root_) / "profile" / "updates.json";
  EXPECT_FALSE(read_highest_accepted(file));
  ASSERT_TRUE(raise_highest_accepted(file, *SemVer::parse("1.0.4")));
  EXPECT_EQ(read_highest_accepted(file), SemVer::parse("1.0.4"));
  // A lower version is no error; the stored one simply stays.
  ASSERT_TRUE(raise_highest_accepted(file, *SemVer::parse("1.0.3")));
  EXPECT_EQ(read_highest_accepted(file), SemVer::parse("1.0.4"));
  // A pre-release of a higher minor version still ranks above 1.0.4.
  ASSERT_TRUE(raise_highest_accepted(file, *SemVer::parse("1.1.0-rc.1")));
  EXPECT_EQ(read_highest_accepted(file)->to_string(), "1.1.0-rc.1");
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
}

TEST_F(ProfileStateTest, AnUnreadableFileIsNoGuard) {
  const auto file = std::filesystem::path(root_) / "updates.json";
  // Broken JSON, wrong types, a two-part version and a missing key all read as no version.
  for (const char* text : {"", "{", "[]", "{\"highestAccepted\":3}",
                           "{\"highestAccepted\":\"1.0\"}", "{\"other\":\"1.0.0\"}"}) {
    testing::write_file(file, text);
    EXPECT_FALSE(read_highest_accepted(file)) << text;
  }
}

}  // namespace
}  // namespace zk::update
