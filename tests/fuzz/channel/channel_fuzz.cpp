// The single-instance channel as the running instance reads it: whatever a peer sends,
// delivered in pieces of sizes the input chooses (as recv() may split it). Input: one byte n
// (taken mod 8), then n piece sizes (each byte + 1, used in turn), then the stream.
// Any input: no crash, no sanitizer report, and the reader's result is what the stream's
// first record says, whatever the pieces: a complete record takes exactly its own bytes and
// holds the sent data; a length over the limit is refused after the header, nothing buffered;
// a short stream is taken whole and still reading.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "host/launch_handoff.hpp"
#include "require.hpp"

namespace {

using zk::fuzz::require;

namespace handoff = zk::host::handoff;
using State = handoff::RecordReader::State;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::size_t piece_count = std::min<std::size_t>(data[0] % 8, size - 1);
  const std::span<const std::uint8_t> pieces(data + 1, piece_count);
  const std::span<const std::uint8_t> stream(data + 1 + piece_count, size - 1 - piece_count);

  handoff::RecordReader reader;
  std::size_t taken = 0;
  std::size_t turn = 0;
  while (reader.state() == State::kReading && taken < stream.size()) {
    const auto space = reader.next_space();
    require(!space.empty());
    std::size_t n = stream.size() - taken;
    if (!pieces.empty()) {
      n = std::min<std::size_t>(n, pieces[turn++ % pieces.size()] + 1u);
    }
    // A peer may send more than the reader asks for; only what fits is received.
    n = std::min(n, space.size());
    std::memcpy(space.data(), stream.data() + taken, n);
    reader.received(n);
    taken += n;
  }

  if (stream.size() < handoff::kHeaderBytes) {
    require(reader.state() == State::kReading && taken == stream.size());
    return 0;
  }
  const auto header = handoff::decode_header(stream.first<handoff::kHeaderBytes>());
  require(reader.header().kind == header.kind && reader.header().length == header.length);
  if (header.length > handoff::kMaxDataBytes) {
    require(reader.state() == State::kRefused && taken == handoff::kHeaderBytes);
    require(reader.data().empty() && reader.next_space().empty());
    return 0;
  }
  const std::size_t record_size = handoff::kHeaderBytes + header.length;
  if (stream.size() < record_size) {
    require(reader.state() == State::kReading && taken == stream.size());
    require(!reader.next_space().empty());
    return 0;
  }
  require(reader.state() == State::kComplete && taken == record_size);
  require(reader.next_space().empty());
  const auto sent = stream.subspan(handoff::kHeaderBytes, header.length);
  require(reader.data().size() == sent.size() &&
          std::memcmp(reader.data().data(), sent.data(), sent.size()) == 0);
  // The running instance decodes a launch record's data next.
  if (header.kind == handoff::kLaunchRecordKind) {
    (void)handoff::decode_launch_text(reader.data());
  }
  return 0;
}
