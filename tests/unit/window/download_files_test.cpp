/*
 * Checks how a download gets its final file name and how its bytes reach the download folder. The
 * name tests feed suggested names to safe_file_name and counters to numbered_name and compare
 * whole strings or byte lengths. The folder tests run on real files: create_temporary makes a
 * hidden file in the target folder, the test writes the content into it, and move_into_place gives
 * it the first free numbered name. Each folder test works in its own temporary root, so they share
 * no files and can run in any order.
 */
#include "download_files.hpp"

#include "temp_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace zk::host::downloads {
namespace {

namespace fs = std::filesystem;

// One row of the name table: the name as suggested and the exact bytes safe_file_name must return
// for it.
struct NameCase {
  std::string suggested;
  std::string expected;
};

class SafeFileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeFileNameTest, KeepsTheNameInsideItsFolder) {
  EXPECT_EQ(safe_file_name(GetParam().suggested), GetParam().expected);
}

// Only the last path part counts, with slashes and backslashes both as separators, and leading
// dots go: "../../.bashrc" gives "bashrc". A name with nothing left becomes "download". The NUL
// case passes the length 12 because a plain literal would end at "nul".
INSTANTIATE_TEST_SUITE_P(
    Names, SafeFileNameTest,
    ::testing::Values(NameCase{"orders.csv", "orders.csv"}, NameCase{"../../.bashrc", "bashrc"},
                      NameCase{"/etc/passwd", "passwd"},
                      NameCase{"C:\\Users\\x\\report.pdf", "report.pdf"},
                      NameCase{"folder/", "download"}, NameCase{".", "download"},
                      NameCase{"..", "download"}, NameCase{"", "download"},
                      NameCase{"   ", "download"}, NameCase{"...hidden", "hidden"},
                      NameCase{"a\nb\tc\x7f.txt", "a_b_c_.txt"},
                      NameCase{std::string("nul\0byte.txt", 12), "nul_byte.txt"},
                      // A right-to-left override would make "invoice<RLO>fdp.exe" read as a PDF.
                      NameCase{"invoice\u202Efdp.exe", "invoice_fdp.exe"},
                      NameCase{"caf\xC3\xA9 menu.csv", "caf\xC3\xA9 menu.csv"},
                      NameCase{"bad\xFFutf8.csv", "bad\xEF\xBF\xBDutf8.csv"},
                      NameCase{"trailing.csv  ", "trailing.csv"}));

TEST(SafeFileName, LongNamesFitTheLimitAndKeepTheirExtension) {
  const std::string name = std::string(300, 'a') + ".csv";
  const auto safe = safe_file_name(name);
  // The limit counts bytes: 300 letters and ".csv" make 304, so the stem is cut to 251 and 251 + 4
  // = 255.
  EXPECT_EQ(safe.size(), 255u);
  EXPECT_TRUE(safe.ends_with(".csv"));
  // Multi-byte characters are never cut in half.
  std::string wide;
  // Each of these characters is two bytes, 400 in all. With ".txt" taking 4, 251 bytes remain,
  // which hold 125 whole characters, so the result can't be exactly 255 bytes long.
  for (int i = 0; i < 200; ++i) wide += "\xC3\xA9";
  const auto cut = safe_file_name(wide + ".txt");
  EXPECT_LE(cut.size(), 255u);
  EXPECT_TRUE(cut.ends_with("\xC3\xA9.txt"));
}

TEST(NumberedName, PutsTheNumberBeforeTheExtension) {
  EXPECT_EQ(numbered_name("orders.csv", 0), "orders.csv");
  EXPECT_EQ(numbered_name("orders.csv", 1), "orders (1).csv");
  EXPECT_EQ(numbered_name("orders.csv", 12), "orders (12).csv");
  EXPECT_EQ(numbered_name("archive", 2), "archive (2)");
  EXPECT_EQ(numbered_name("data.tar.gz", 1), "data.tar (1).gz");
  // A very long tail after the last dot does not count as an extension, so the number goes to the
  // end.
  EXPECT_EQ(numbered_name("x.averyveryverylongtail", 1), "x.averyveryverylongtail (1)");
  // The input already fills 255 bytes. The number " (3)" needs 4 more, so the stem shrinks from
  // 251 to 247 letters.
  const auto long_name = numbered_name(std::string(251, 'a') + ".csv", 3);
  EXPECT_EQ(long_name.size(), 255u);
  EXPECT_TRUE(long_name.ends_with(" (3).csv"));
}

class FolderTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // SetUp only forms the path; the folder does not exist until a test or create_temporary makes
    // it.
    folder_ = root_ + "/Downloads";
  }

  static void write(const std::string& path, const std::string& text) {
    // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
    // before the next line reads it.
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // Lists hidden files too, so a leftover temporary file would show up. The folder must exist, as
  // directory_iterator throws otherwise.
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      found.insert(entry.path().filename().string());
    }
    return found;
  }

  std::string folder_;
};

TEST_F(FolderTest, TemporaryFileIsNewPrivateHiddenAndMadeInAMissingFolder) {
  auto first = create_temporary(folder_);
  ASSERT_TRUE(first) << first.error().message;
  auto second = create_temporary(folder_);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_NE(*first, *second);
  EXPECT_EQ(fs::path(*first).parent_path(), fs::path(folder_));
  EXPECT_TRUE(fs::path(*first).filename().string().starts_with("."));
  struct stat info {};
  ASSERT_EQ(stat(first->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 0);
}

TEST_F(FolderTest, TemporaryFileInAFolderThatCannotBeMadeFails) {
  // A plain file stands where a parent folder would be needed.
  write(root_ + "/file", "x");
  EXPECT_FALSE(create_temporary(root_ + "/file/Downloads"));
}

TEST_F(FolderTest, MoveNeverReplacesAnExistingFile) {
  fs::create_directories(folder_);
  write(folder_ + "/orders.csv", "older export");
  write(folder_ + "/orders (1).csv", "second older export");
  auto temporary = create_temporary(folder_);
  ASSERT_TRUE(temporary);
  write(*temporary, "id,total\n1,9.50\n");

  auto saved = move_into_place(*temporary, folder_, "orders.csv");
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(*saved, folder_ + "/orders (2).csv");
  EXPECT_EQ(read(*saved), "id,total\n1,9.50\n");
  EXPECT_EQ(read(folder_ + "/orders.csv"), "older export");
  EXPECT_EQ(read(folder_ + "/orders (1).csv"), "second older export");
  // The temporary name is gone; nothing else appeared.
  EXPECT_EQ(names(), (std::set<std::string>{"orders.csv", "orders (1).csv", "orders (2).csv"}));
}

TEST_F(FolderTest, MoveTakesTheNameItselfWhenFree) {
  auto temporary = create_temporary(folder_);
  ASSERT_TRUE(temporary);
  write(*temporary, "bytes");
  auto saved = move_into_place(*temporary, folder_, "report.txt");
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, folder_ + "/report.txt");
  EXPECT_EQ(names(), std::set<std::string>{"report.txt"});
}

TEST_F(FolderTest, AnExistingFolderOfTheSameNameIsNotReplacedEither) {
  fs::create_directories(folder_ + "/export");
  write(folder_ + "/export/inside.txt", "kept");
  auto temporary = create_temporary(folder_);
  ASSERT_TRUE(temporary);
  auto saved = move_into_place(*temporary, folder_, "export");
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, folder_ + "/export (1)");
  EXPECT_EQ(read(folder_ + "/export/inside.txt"), "kept");
}

TEST_F(FolderTest, MoveOfAMissingTemporaryFailsAndCreatesNothing) {
  // names() below needs the folder, since nothing else in this test creates it.
  fs::create_directories(folder_);
  auto saved = move_into_place(folder_ + "/.gone", folder_, "orders.csv");
  EXPECT_FALSE(saved);
  EXPECT_TRUE(names().empty());
}

}  // namespace
}  // namespace zk::host::downloads
