#include "format/chunk_codec.h"

#include <memory>

#include <fmt/format.h>
#include <zstd.h>
#include <zstd_errors.h>

namespace upd::format {
namespace {

struct DctxDeleter {
  void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
};

std::string too_large_message() {
  return fmt::format("decompressed size exceeds {} bytes", kMaxChunkSize);
}

}  // namespace

// Frames are decoded one at a time with the one-shot decoder straight into the
// output, which is capped at kMaxChunkSize. Unlike the streaming decoder, this needs
// no window buffer of its own, so a frame header that declares a huge window (or a
// huge content size) cannot make us allocate more than the cap.
Result<std::string> decompress_chunk(std::string_view compressed) {
  std::unique_ptr<ZSTD_DCtx, DctxDeleter> ctx(ZSTD_createDCtx());
  if (!ctx) return fail("zstd: out of memory");

  std::string out;
  std::size_t produced = 0;
  const char* src = compressed.data();
  std::size_t remaining = compressed.size();
  while (remaining > 0) {
    const std::size_t frame_size = ZSTD_findFrameCompressedSize(src, remaining);
    if (ZSTD_isError(frame_size)) {
      if (ZSTD_getErrorCode(frame_size) == ZSTD_error_srcSize_wrong) return fail("incomplete frame");
      return fail(ZSTD_getErrorName(frame_size));
    }

    // Room for this frame: its declared size when it has one (refused at once if it
    // cannot fit), otherwise whatever is left below the cap.
    const std::size_t room = kMaxChunkSize - produced;
    std::size_t capacity = room;
    const unsigned long long declared = ZSTD_getFrameContentSize(src, frame_size);
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR) {
      if (declared > room) return fail(too_large_message());
      capacity = static_cast<std::size_t>(declared);
    }
    out.resize(produced + capacity);

    const std::size_t written = ZSTD_decompressDCtx(ctx.get(), out.data() + produced, capacity, src, frame_size);
    if (ZSTD_isError(written)) {
      if (ZSTD_getErrorCode(written) == ZSTD_error_dstSize_tooSmall) return fail(too_large_message());
      return fail(ZSTD_getErrorName(written));
    }
    produced += written;
    out.resize(produced);
    src += frame_size;
    remaining -= frame_size;
  }
  return out;
}

Result<std::string> compress_chunk(std::string_view raw, int level) {
  std::string out(ZSTD_compressBound(raw.size()), '\0');
  const std::size_t size = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), level);
  if (ZSTD_isError(size)) return fail(fmt::format("zstd compress: {}", ZSTD_getErrorName(size)));
  out.resize(size);
  return out;
}

}  // namespace upd::format
