/*
 * Decodes a whole Brotli stream held in memory into a byte vector, using the entry points that
 * decoder_calls() supplies. A missing decoder library, a failed create, damaged or cut-off input
 * and leftover bytes all give the same empty result, so callers can't tell them apart.
 */
#include "base/brotli.hpp"

#include <memory>

#include "brotli_calls.hpp"

namespace zk::brotli {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { decoder_calls()->destroy(state); }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stream) {
  const DecoderCalls* calls = decoder_calls();
  if (calls == nullptr) return std::nullopt;
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      calls->create(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  std::vector<std::uint8_t> out;
  const std::uint8_t* next_in = stream.data();
  std::size_t available_in = stream.size();
  while (true) {
    // Grow the output as the decoder asks for room; the decoded size is not stored up front.
    std::size_t used = out.size();
    // Room is 4096 bytes at first, then doubles as each round fills up: 4096, 8192, 16384.
    out.resize(used + std::max<std::size_t>(used, 4096));
    // Taken anew each round, since the resize may have moved the storage.
    std::uint8_t* next_out = out.data() + used;
    std::size_t available_out = out.size() - used;
    BrotliDecoderResult result = calls->decompress_stream(decoder.get(), &available_in, &next_in,
                                                          &available_out, &next_out, nullptr);
    // Drops the tail the decoder left unfilled, so size() counts decoded bytes only.
    out.resize(out.size() - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return std::nullopt;  // trailing bytes after the stream
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stream ends early
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
    return std::nullopt;
  }
}

}  // namespace zk::brotli
