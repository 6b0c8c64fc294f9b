#pragma once
// The Brotli decoder's entry points that decompress() uses, from wherever the platform
// takes them (linked in, or loaded on first use).

#include <brotli/decode.h>

namespace zk::brotli {

struct DecoderCalls {
  decltype(&BrotliDecoderCreateInstance) create;
  decltype(&BrotliDecoderDestroyInstance) destroy;
  decltype(&BrotliDecoderDecompressStream) decompress_stream;
};

// Nothing when the decoder library cannot be loaded.
const DecoderCalls* decoder_calls();

}  // namespace zk::brotli
