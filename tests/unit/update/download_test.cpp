// The artifact's file: fresh, resumed, restarted, too long, damaged, cut short, kept.

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>

#include "files.hpp"
#include "update/download.hpp"

namespace zk::update {
namespace {

namespace fs = std::filesystem;
using testing::bytes_of;
using testing::read_file;
using testing::write_file;

// All sizes and digests below follow from these 47 bytes, which tests cut, lengthen or change by
// one byte.
const std::string kContent = "the package's bytes, nothing more, nothing less";

// Gives 64 lower-case digits, the form a manifest's sha256 must have. sodium_init returns 1 when
// the library is already set up, so repeated calls pass.
std::string sha256(std::string_view text) {
  EXPECT_GE(sodium_init(), 0);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : digest) {
    // High half first: 0xA7 gives 'a' (0xA7 >> 4 = 10), then '7'.
    hex += kHex[b >> 4];
    hex += kHex[b & 0xF];
  }
  return hex;
}

class DownloadTest : public testing::TempFolderTest {
 protected:
  // The folder is named here but not created. PartialDownload::open makes it; a test that plants a
  // file beforehand creates it itself.
  void SetUp() override {
    TempFolderTest::SetUp();
    folder_ = fs::path(root_) / "cache" / "updates";
    offer_.version_text = "1.0.3";
    offer_.artifact = {"https://dashboard.zelkora.com/a.deb", kContent.size(), sha256(kContent)};
  }
  fs::path partial() const { return folder_ / "1.0.3.partial"; }
  fs::path kept() const { return folder_ / "1.0.3.deb"; }
  // The order is the file system's, so a test that expects several entries sorts them. The
  // iterator throws if the folder is missing.
  std::vector<fs::path> files() const {
    std::vector<fs::path> all;
    for (const auto& entry : fs::directory_iterator(folder_)) all.push_back(entry.path());
    return all;
  }

  fs::path folder_;
  Offer offer_;
};

TEST_F(DownloadTest, AWholeAnswerIsCheckedAndKept) {
  auto download = PartialDownload::open(folder_, offer_, ".deb");
  ASSERT_TRUE(download) << download.error().message;
#ifndef _WIN32
  // Windows has no mode bits: the folder takes the access rules of the user's folder it is in.
  EXPECT_EQ(fs::status(folder_).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
  EXPECT_EQ(download->offset(), 0u);
  EXPECT_FALSE(download->range());
  ASSERT_TRUE(download->begin(200, std::nullopt));
  // Split at byte 10 to show that the size and digest cover the whole file, not one piece.
  ASSERT_TRUE(download->write(bytes_of(kContent.substr(0, 10))));
  ASSERT_TRUE(download->write(bytes_of(kContent.substr(10))));
  auto path = download->finish();
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(*path, kept());
  EXPECT_EQ(read_file(kept()), kContent);
  EXPECT_EQ(files(), std::vector<fs::path>{kept()});
  EXPECT_EQ(kept_artifact(folder_, offer_, ".deb"), kept());
}

TEST_F(DownloadTest, ACutDownloadResumesWithARange) {
  {
    // The scope ends this object before the same partial file is opened again.
    auto first = PartialDownload::open(folder_, offer_, ".deb");
    ASSERT_TRUE(first && first->begin(200, std::nullopt));
    ASSERT_TRUE(first->write(bytes_of(kContent.substr(0, 20))));
    auto cut = first->finish();
    ASSERT_FALSE(cut);
    // Ending early is an error but not damage: unlike after a wrong digest, the 20 bytes stay for
    // the next attempt.
    EXPECT_NE(cut.error().message.find("ended after 20 of"), std::string::npos);
  }
  EXPECT_EQ(read_file(partial()), kContent.substr(0, 20));
  auto again = PartialDownload::open(folder_, offer_, ".deb");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->offset(), 20u);
  // Range positions start at 0: bytes 0 to 19 are held, so 20 is the first one missing, and the
  // open end asks for the remaining 27.
  EXPECT_EQ(again->range(), "bytes=20-");
  // A range that starts elsewhere is not appended.
  EXPECT_FALSE(again->begin(206, 19));
  // A 206 without a start is refused too. After both refusals the object is still usable, so the
  // matching start below is accepted.
  EXPECT_FALSE(again->begin(206, std::nullopt));
  ASSERT_TRUE(again->begin(206, 20));
  ASSERT_TRUE(again->write(bytes_of(kContent.substr(20))));
  auto path = again->finish();
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(read_file(*path), kContent);
}

TEST_F(DownloadTest, AServerThatIgnoresTheRangeStartsOver) {
  // The comma operator creates the folder first, drops that result and passes partial() on;
  // write_file creates no folders.
  write_file((fs::create_directories(folder_), partial()), kContent.substr(0, 5));
  auto download = PartialDownload::open(folder_, offer_, ".deb");
  ASSERT_TRUE(download);
  EXPECT_EQ(download->offset(), 5u);
  ASSERT_TRUE(download->begin(200, std::nullopt));
  // A 200 brings the file from its first byte. Appending it to the 5 kept bytes would give 52,
  // more than the artifact's 47.
  EXPECT_EQ(download->offset(), 0u);
  ASSERT_TRUE(download->write(bytes_of(kContent)));
  ASSERT_TRUE(download->finish());
  EXPECT_EQ(read_file(kept()), kContent);
}

// All the bytes arrived but the check never ran (the shell ended first): checked without a
// request, and kept or deleted.
TEST_F(DownloadTest, ACompletePartialFileIsCheckedWithoutARequest) {
  std::string changed = kContent;
  // The length stays 47, so complete() holds for both contents and the digest decides.
  changed.back() = '?';
  for (const auto& [content, kept_file] : {std::pair{kContent, true}, std::pair{changed, false}}) {
    write_file((fs::create_directories(folder_), partial()), content);
    auto download = PartialDownload::open(folder_, offer_, ".deb");
    ASSERT_TRUE(download);
    ASSERT_TRUE(download->complete());
    // With the full size on disk, finish follows open directly, without begin.
    auto path = download->finish();
    EXPECT_EQ(path.has_value(), kept_file) << content;
    EXPECT_EQ(files(), kept_file ? std::vector<fs::path>{kept()} : std::vector<fs::path>{});
    // Empties the folder for the second round; removing a missing path is no error.
    fs::remove(kept());
  }
}

TEST_F(DownloadTest, ARangePastTheServersEndStartsOverNextTime) {
  write_file((fs::create_directories(folder_), partial()), kContent.substr(0, 5));
  auto download = PartialDownload::open(folder_, offer_, ".deb");
  ASSERT_TRUE(download);
  EXPECT_FALSE(download->complete());
  // The server has nothing from byte 5 on, so asking for the same range again could not help. The
  // partial file is deleted and the next open starts at 0.
  auto refused = download->begin(416, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("fewer bytes than were kept"), std::string::npos);
  EXPECT_FALSE(fs::exists(partial()));
}

TEST_F(DownloadTest, OtherAnswersFailAndKeepThePartialFile) {
  write_file((fs::create_directories(folder_), partial()), kContent.substr(0, 5));
  // 204 is a success status and still refused: acceptance does not go by the 2xx class. Reopening
  // per status shows that the bytes outlast each refusal.
  for (unsigned status : {404u, 500u, 302u, 204u}) {
    auto download = PartialDownload::open(folder_, offer_, ".deb");
    ASSERT_TRUE(download);
    EXPECT_FALSE(download->begin(status, std::nullopt)) << status;
  }
  EXPECT_EQ(read_file(partial()), kContent.substr(0, 5));
}

TEST_F(DownloadTest, WrongBytesAreDeleted) {
  struct Case {
    const char* name;
    std::string sent;
    const char* error;
  };
  std::string changed = kContent;
  // Index 3 is the space after "the": the length is unchanged, so the digest has to catch it.
  changed[3] = 'X';
  const Case cases[] = {
      {"one byte more", kContent + "!", "the download was deleted: more bytes than"},
      {"another digest", changed, "the download was deleted: its SHA-256 is not the manifest's"},
  };
  for (const Case& c : cases) {
    auto download = PartialDownload::open(folder_, offer_, ".deb");
    ASSERT_TRUE(download && download->begin(200, std::nullopt)) << c.name;
    auto written = download->write(bytes_of(c.sent));
    // A write that fails ends the download, and its error is carried over in finish's result type,
    // so both cases are judged alike whichever step reports the fault.
    auto outcome = written ? download->finish() : std::unexpected(written.error());
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_NE(outcome.error().message.find(c.error), std::string::npos)
        << c.name << ": " << outcome.error().message;
    EXPECT_TRUE(files().empty()) << c.name;
  }
}

TEST_F(DownloadTest, APartialFileLongerThanTheArtifactIsDropped) {
  // 47 + 4 = 51 bytes cannot be the beginning of a 47-byte artifact, so open discards them instead
  // of asking for a range.
  write_file((fs::create_directories(folder_), partial()), kContent + "tail");
  auto download = PartialDownload::open(folder_, offer_, ".deb");
  ASSERT_TRUE(download);
  EXPECT_EQ(download->offset(), 0u);
  EXPECT_FALSE(fs::exists(partial()));
}

TEST_F(DownloadTest, OnlyTheKeptVersionStays) {
  // A folder bearing an old artifact's name must go as well. This call also creates folder_ for
  // the files below.
  fs::create_directories(folder_ / "1.0.1.deb");
  // Besides older files, a newer partial, the same version with another ending and an unrelated
  // file must go: what stays is decided by two exact names.
  for (const char* name : {"1.0.2.deb", "1.0.2.partial", "1.0.3.deb", "1.0.3.partial", "1.0.3.exe",
                           "1.0.4.partial", "notes.txt"}) {
    write_file(folder_ / name, "x");
  }
  remove_other_versions(folder_, "1.0.3", ".deb");
  std::vector<fs::path> left = files();
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<fs::path>{kept(), partial()}));
  remove_other_versions(fs::path(root_) / "missing", "1.0.3", ".deb");  // nothing to do
}

TEST_F(DownloadTest, AKeptFileCountsOnlyWhileIntact) {
  EXPECT_FALSE(kept_artifact(folder_, offer_, ".deb"));
  fs::create_directories(folder_);
  write_file(kept(), kContent);
  EXPECT_EQ(kept_artifact(folder_, offer_, ".deb"), kept());
  std::string damaged = kContent;
  // The size is unchanged, so the digest finds this. The lookup has a side effect: it deletes the
  // damaged file.
  damaged[0] = 'T';
  write_file(kept(), damaged);
  EXPECT_FALSE(kept_artifact(folder_, offer_, ".deb"));
  EXPECT_FALSE(fs::exists(kept()));
}

}  // namespace
}  // namespace zk::update
