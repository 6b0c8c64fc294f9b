// The Brotli decoder, linked into the executable.
#include "../src/brotli_calls.hpp"

namespace zk::brotli {

const DecoderCalls* decoder_calls() {
  static constexpr DecoderCalls calls{&BrotliDecoderCreateInstance, &BrotliDecoderDestroyInstance,
                                      &BrotliDecoderDecompressStream};
  return &calls;
}

}  // namespace zk::brotli
