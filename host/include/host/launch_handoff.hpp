#pragma once
// The record a later launch hands to the running instance: its working directory and its
// command-line arguments. Portable encoding and decoding; the transport is per platform.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zk::host::handoff {

// Kind of a launch record; a record of any other kind is answered and ignored.
inline constexpr std::uint32_t kLaunchRecordKind = 1542;
// The answer the running instance sends once it has handled a record.
inline constexpr std::uint32_t kReplyHandled = 1;
// A record header: kind (u32) and byte length of the data (u32), both little-endian.
inline constexpr std::size_t kHeaderBytes = 8;
// Larger records are refused: a launch's directory and arguments never come near this, and
// the running instance must not buffer without bound for a client.
inline constexpr std::uint32_t kMaxDataBytes = 1024 * 1024;

struct RecordHeader {
  std::uint32_t kind = 0;
  std::uint32_t length = 0;
};

// The record data of a launch: cwd + "|" + args joined by "|" (program path first) + NUL.
// Arguments are passed on as the bytes they are; the receiver replaces invalid UTF-8.
std::string launch_text(std::string_view cwd, std::span<const std::string> args);

// Header followed by the data.
std::vector<std::uint8_t> encode_record(std::uint32_t kind, std::string_view data);

RecordHeader decode_header(std::span<const std::uint8_t, kHeaderBytes> bytes);
void encode_u32(std::uint32_t value, std::span<std::uint8_t, 4> out);
std::uint32_t decode_u32(std::span<const std::uint8_t, 4> bytes);

// Reads one record from a byte stream, in whatever pieces the stream delivers: the caller
// receives into next_space() and reports the count to received(). Only the record's own bytes
// are asked for, so nothing after it is consumed; a header whose length is over kMaxDataBytes
// refuses the record before any data is buffered.
class RecordReader {
 public:
  enum class State { kReading, kComplete, kRefused };

  // Where the next bytes go: the rest of the header, then the rest of the data. Never empty
  // while reading; empty once the record is complete or refused.
  std::span<std::uint8_t> next_space();
  // Takes `count` bytes written at the start of next_space() (more than fits are not taken).
  State received(std::size_t count);

  State state() const { return state_; }
  // Valid once the header is complete.
  const RecordHeader& header() const { return header_; }
  // The record's data; all of it once complete.
  const std::string& data() const { return data_; }

 private:
  std::array<std::uint8_t, kHeaderBytes> header_bytes_{};
  std::size_t header_read_ = 0;
  RecordHeader header_;
  std::string data_;
  std::size_t data_read_ = 0;
  State state_ = State::kReading;
};

struct LaunchDetails {
  std::string cwd;
  std::vector<std::string> args;  // program path first, when the sender sent one
};

// Decodes launch data: the bytes up to the first NUL (all of them when there is none), as
// UTF-8 with each invalid sequence replaced by U+FFFD, split at every "|". The first piece
// is the working directory, the rest are the arguments; empty pieces are kept.
LaunchDetails decode_launch_text(std::string_view data);

}  // namespace zk::host::handoff
