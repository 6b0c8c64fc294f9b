/*
 * Encodes and decodes the record with which one launch passes its directory and arguments to
 * another process. A record is a header with kind and length, then the data. `RecordReader` takes
 * it in pieces: the caller fills part of `next_space`, reports the count to `received` and repeats
 * until the state is no longer `kReading`.
 */
#include "host/launch_handoff.hpp"

#include <algorithm>

#include "base/utf8.hpp"

namespace zk::host::handoff {

// The directory "/home" with the arguments "app" and "x" gives "/home|app|x" and a final NUL.
std::string launch_text(std::string_view cwd, std::span<const std::string> args) {
  std::string text(cwd);
  for (const auto& arg : args) {
    text += '|';
    text += arg;
  }
  text += '\0';
  return text;
}

// The lowest byte goes first whatever the machine's own order: 0x0102 becomes 02 01 00 00.
void encode_u32(std::uint32_t value, std::span<std::uint8_t, 4> out) {
  for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t decode_u32(std::span<const std::uint8_t, 4> bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  return value;
}

std::vector<std::uint8_t> encode_record(std::uint32_t kind, std::string_view data) {
  std::vector<std::uint8_t> record(kHeaderBytes + data.size());
  encode_u32(kind, std::span<std::uint8_t, 4>(record.data(), 4));
  encode_u32(static_cast<std::uint32_t>(data.size()),
             std::span<std::uint8_t, 4>(record.data() + 4, 4));
  for (std::size_t i = 0; i < data.size(); ++i) {
    record[kHeaderBytes + i] = static_cast<std::uint8_t>(data[i]);
  }
  return record;
}

RecordHeader decode_header(std::span<const std::uint8_t, kHeaderBytes> bytes) {
  return {decode_u32(bytes.first<4>()), decode_u32(bytes.last<4>())};
}

std::span<std::uint8_t> RecordReader::next_space() {
  if (state_ != State::kReading) return {};
  if (header_read_ < kHeaderBytes) return std::span(header_bytes_).subspan(header_read_);
  return std::span(reinterpret_cast<std::uint8_t*>(data_.data()), data_.size()).subspan(data_read_);
}

RecordReader::State RecordReader::received(std::size_t count) {
  // The count is limited to the space that was offered, so neither position can pass its end.
  count = std::min(count, next_space().size());
  if (header_read_ < kHeaderBytes) {
    header_read_ += count;
    if (header_read_ < kHeaderBytes) return state_;
    header_ = decode_header(header_bytes_);
    // Checked before the resize, so a huge length is refused without allocating memory for it.
    if (header_.length > kMaxDataBytes) {
      state_ = State::kRefused;
      return state_;
    }
    data_.resize(header_.length);
  } else {
    data_read_ += count;
  }
  // A length of 0 completes the record as soon as the header is in.
  if (data_read_ == data_.size()) state_ = State::kComplete;
  return state_;
}

LaunchDetails decode_launch_text(std::string_view data) {
  // The length field is not trusted for the text: it ends at the first NUL.
  if (auto nul = data.find('\0'); nul != std::string_view::npos) data = data.substr(0, nul);
  const std::string text = utf8_decode_lossy(data);
  LaunchDetails details;
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const std::size_t bar = text.find('|', start);
    std::string piece =
        text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (first) {
      details.cwd = std::move(piece);
      first = false;
    } else {
      details.args.push_back(std::move(piece));
    }
    // The last piece has no bar after it. Empty text therefore gives an empty directory and no
    // arguments.
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return details;
}

}  // namespace zk::host::handoff
