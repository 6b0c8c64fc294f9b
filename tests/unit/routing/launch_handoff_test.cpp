// The hand-off record: encoding of a launch and decoding in the running instance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "host/launch_handoff.hpp"

namespace zk::host::handoff {
namespace {

using namespace std::string_literals;

// One row of the decoding table: the raw bytes handed to the decoder, the directory and arguments
// expected back, and a reason printed when a check fails.
struct DecodeCase {
  // Held as std::string, not const char*, because the rows contain NUL bytes. The s suffix on the
  // literals keeps the bytes after a NUL; a plain literal would be cut at the first one.
  std::string data;
  std::string cwd;
  std::vector<std::string> args;
  const char* why;
};

// The piece before the first bar is the directory and each later bar starts one argument. So
// "/d|p||x|" gives "p", "", "x" and "", the last from the trailing bar, while text without a bar
// has no arguments. Compare the lone NUL (no argument) with "|" (one empty argument). The literals
// after \xff and \xBF are split because a following b would be read as another hex digit of the
// escape.
const DecodeCase kDecodeCases[] = {
    {"C:\\Work|P\0"s, "C:\\Work", {"P"}, "directory and program path"},
    {"/home/u|/usr/bin/zk|zelkora://x?a=1\0"s,
     "/home/u",
     {"/usr/bin/zk", "zelkora://x?a=1"},
     "a link argument"},
    {"/d|p|a|b\0"s, "/d", {"p", "a", "b"}, "an argument holding | arrives as two"},
    {"/d|p||x|\0"s, "/d", {"p", "", "x", ""}, "empty pieces are kept"},
    {"\0"s, "", {}, "only the NUL: empty directory, no arguments"},
    {""s, "", {}, "no bytes at all"},
    {"|\0"s, "", {""}, "one empty argument after an empty directory"},
    {"/d|a\xff"
     "b\0"s,
     "/d",
     {"a\xEF\xBF\xBD"
      "b"},
     "an invalid byte becomes U+FFFD"},
    {"/d|\xC3\0"s, "/d", {"\xEF\xBF\xBD"}, "a truncated sequence becomes U+FFFD"},
    {"/d|a\0|ignored\0"s, "/d", {"a"}, "text ends at the first NUL"},
    {"/d|no-nul"s, "/d", {"no-nul"}, "no NUL: all bytes"},
    {"/h\xC3\xA9|p\0"s, "/h\xC3\xA9", {"p"}, "UTF-8 passes unchanged"},
};

class DecodeTest : public testing::TestWithParam<DecodeCase> {};

// Runs once per table row; directory and arguments are checked separately so that a failure shows
// which half went wrong.
TEST_P(DecodeTest, SplitsAtEveryBar) {
  const auto& c = GetParam();
  const auto details = decode_launch_text(c.data);
  EXPECT_EQ(details.cwd, c.cwd) << c.why;
  EXPECT_EQ(details.args, c.args) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeTest, testing::ValuesIn(kDecodeCases));

// Bars inside an argument are not escaped, so the round trip is lossy by design of the format:
// four arguments go in and five come out, "a|b" having become "a" and "b".
TEST(LaunchTextTest, JoinsDirectoryAndArgumentsWithANul) {
  const std::vector<std::string> args{"/usr/bin/zk", "a|b", "", "\xff"};
  const std::string text = launch_text("/home/u", args);
  // The byte \xff is written as it is. Replacement with U+FFFD happens on decoding, as the last
  // expected argument below shows.
  EXPECT_EQ(text, "/home/u|/usr/bin/zk|a|b||\xff\0"s);
  const auto details = decode_launch_text(text);
  EXPECT_EQ(details.cwd, "/home/u");
  EXPECT_EQ(details.args, (std::vector<std::string>{"/usr/bin/zk", "a", "b", "", "\xEF\xBF\xBD"}));
  // With no arguments there is no bar, yet the closing NUL is still written.
  EXPECT_EQ(launch_text("", {}), "\0"s);
}

// The first four bytes are the kind and the next four the length, lowest byte first. 0x06 0x06 0 0
// reads as 6 + 6 * 256 = 1542, and the length 2 counts both the x and its NUL.
TEST(RecordTest, HeaderIsKindAndLengthLittleEndian) {
  const auto record = encode_record(kLaunchRecordKind, "x\0"s);
  const std::vector<std::uint8_t> expected{0x06, 0x06, 0, 0, 2, 0, 0, 0, 'x', 0};
  EXPECT_EQ(record, expected);
  // The span has a fixed extent, so the count passed here must equal kHeaderBytes.
  const auto header = decode_header(std::span<const std::uint8_t, kHeaderBytes>(record.data(), 8));
  EXPECT_EQ(header.kind, 1542u);
  EXPECT_EQ(header.length, 2u);

  // Four different bytes, the highest above 0x7F, reveal a swapped byte order or a sign extension
  // that the small kind above would hide.
  const auto other = encode_record(0xA1B2C3D4u, "");
  const auto other_header =
      decode_header(std::span<const std::uint8_t, kHeaderBytes>(other.data(), 8));
  EXPECT_EQ(other_header.kind, 0xA1B2C3D4u);
  EXPECT_EQ(other_header.length, 0u);
  EXPECT_EQ(other.size(), kHeaderBytes);
}

// Delivers `stream` to a reader in pieces of at most `piece` bytes, as recv() would; returns
// how many bytes the reader asked for and took.
std::size_t deliver(RecordReader& reader, const std::vector<std::uint8_t>& stream,
                    std::size_t piece) {
  std::size_t taken = 0;
  // Stops as soon as the reader leaves kReading, so bytes behind the record stay untaken and the
  // return value shows where the reader stopped.
  while (reader.state() == RecordReader::State::kReading && taken < stream.size()) {
    const auto space = reader.next_space();
    // A reader that still wants data has to offer room; with an empty span n would be 0 and the
    // loop would make no progress.
    EXPECT_FALSE(space.empty());
    // The offered space limits the copy even when more is ready: a first piece of 29 bytes still
    // copies just the 8 bytes of the header.
    const std::size_t n = std::min({piece, space.size(), stream.size() - taken});
    std::memcpy(space.data(), stream.data() + taken, n);
    // Reported after the copy, because the reader acts on the bytes already lying in the space it
    // offered.
    reader.received(n);
    taken += n;
  }
  return taken;
}

TEST(RecordReaderTest, ReadsARecordInAnyPiecesAndNothingAfterIt) {
  const auto record = encode_record(kLaunchRecordKind, "/d|p|zelkora://x\0"s);
  auto stream = record;
  // These four bytes stand for whatever follows on the stream. The record is 8 + 17 = 25 bytes, so
  // 25 of the 29 must be taken.
  stream.insert(stream.end(), {'n', 'e', 'x', 't'});
  // One byte at a time splits every field, 3 straddles the end of the header, 8 ends exactly on
  // it, and the full size offers everything at once.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{8}, stream.size()}) {
    SCOPED_TRACE(piece);
    RecordReader reader;
    EXPECT_EQ(deliver(reader, stream, piece), record.size());
    EXPECT_EQ(reader.state(), RecordReader::State::kComplete);
    EXPECT_EQ(reader.header().kind, kLaunchRecordKind);
    EXPECT_EQ(reader.data(), "/d|p|zelkora://x\0"s);
    EXPECT_TRUE(reader.next_space().empty());
  }
}

// A length of 0 must complete on the eighth header byte, with no further delivery to trigger it.
// Pieces of 5 make the header arrive as 5 + 3.
TEST(RecordReaderTest, EmptyDataCompletesWithTheHeader) {
  RecordReader reader;
  EXPECT_EQ(deliver(reader, encode_record(7, ""), 5), kHeaderBytes);
  EXPECT_EQ(reader.state(), RecordReader::State::kComplete);
  EXPECT_EQ(reader.header().kind, 7u);
  EXPECT_TRUE(reader.data().empty());
}

TEST(RecordReaderTest, AShortStreamKeepsReading) {
  const auto record = encode_record(kLaunchRecordKind, "/d|p\0"s);
  // Nothing at all, one byte short of the header, and one byte short of the whole record.
  for (const std::size_t size : {std::size_t{0}, std::size_t{7}, record.size() - 1}) {
    SCOPED_TRACE(size);
    RecordReader reader;
    const std::vector<std::uint8_t> part(record.begin(),
                                         record.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_EQ(deliver(reader, part, 2), size);
    EXPECT_EQ(reader.state(), RecordReader::State::kReading);
    EXPECT_FALSE(reader.next_space().empty());
  }
}

TEST(RecordReaderTest, AnOversizedLengthIsRefusedBeforeAnyDataIsBuffered) {
  // Built by hand, since the header must claim a length that the 16 bytes behind it do not match.
  std::vector<std::uint8_t> stream(kHeaderBytes + 16, 'x');
  encode_u32(kLaunchRecordKind, std::span<std::uint8_t, 4>(stream.data(), 4));
  encode_u32(kMaxDataBytes + 1, std::span<std::uint8_t, 4>(stream.data() + 4, 4));
  RecordReader reader;
  // The whole stream is on offer, yet 8 bytes are taken: the length is judged once the header is
  // full.
  EXPECT_EQ(deliver(reader, stream, stream.size()), kHeaderBytes);
  EXPECT_EQ(reader.state(), RecordReader::State::kRefused);
  EXPECT_TRUE(reader.data().empty());
  EXPECT_TRUE(reader.next_space().empty());

  // The largest allowed length is read.
  RecordReader largest;
  // The limit is inclusive: kMaxDataBytes completes, one more is refused above.
  const auto record = encode_record(1, std::string(kMaxDataBytes, 'a'));
  EXPECT_EQ(deliver(largest, record, 4096), record.size());
  EXPECT_EQ(largest.state(), RecordReader::State::kComplete);
}

TEST(RecordReaderTest, TakesNoMoreThanItOffered) {
  RecordReader reader;
  auto space = reader.next_space();
  // An assertion rather than an expectation, because the copy below writes kHeaderBytes into this
  // space.
  ASSERT_EQ(space.size(), kHeaderBytes);
  const auto record = encode_record(2, "ab");
  std::memcpy(space.data(), record.data(), kHeaderBytes);
  // A count beyond the offered space takes the header only.
  EXPECT_EQ(reader.received(100), RecordReader::State::kReading);
  // The claimed 100 is cut to the 8 offered. Counting it in full would have treated the two data
  // bytes as received although they were not copied; instead exactly those two are asked for next.
  EXPECT_EQ(reader.next_space().size(), 2u);
}

}  // namespace
}  // namespace zk::host::handoff
