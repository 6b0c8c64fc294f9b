// The Brotli decoder, opened on the first decompression: only a first instance serves its
// embedded pages.
#include "../src/brotli_calls.hpp"
#include "base/late_library.hpp"

namespace zk::brotli {

const DecoderCalls* decoder_calls() {
  static const DecoderCalls* const calls = []() -> const DecoderCalls* {
    void* library = late_library::open("libbrotlidec.so.1");
    static DecoderCalls found{};
    if (library == nullptr ||
        !late_library::find(library, "BrotliDecoderCreateInstance", found.create) ||
        !late_library::find(library, "BrotliDecoderDestroyInstance", found.destroy) ||
        !late_library::find(library, "BrotliDecoderDecompressStream", found.decompress_stream)) {
      return nullptr;
    }
    return &found;
  }();
  return calls;
}

}  // namespace zk::brotli
