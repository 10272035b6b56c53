// Chunk files come from update nodes and from a cache on disk: decoding must fail
// cleanly, never crash or grow past the chunk size limit, and the cut must stay
// within the chunk size bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "format/chunk_codec.h"
#include "format/fastcdc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (auto raw = upd::format::decompress_chunk(bytes)) {
    if (raw->size() > upd::format::kMaxChunkSize) std::abort();
    // What decodes must survive a round trip through the encoder.
    auto again = upd::format::compress_chunk(*raw, 1);
    auto back = again ? upd::format::decompress_chunk(*again) : again;
    if (!back || *back != *raw) std::abort();
  } else if (raw.error().message.empty()) {
    std::abort();
  }

  const std::size_t cut = upd::format::fastcdc_cut(bytes);
  if (cut > size || (size > upd::format::kMinChunkSize && cut < upd::format::kMinChunkSize)) std::abort();
  return 0;
}
