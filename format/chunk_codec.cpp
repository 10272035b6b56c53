#include "format/chunk_codec.h"

#include <memory>
#include <optional>

#include <fmt/format.h>
#include <zstd.h>
#include <zstd_errors.h>

#include "format/blake3_hash.h"
#include "format/lending_pool.h"

namespace upd::format {
namespace {

struct DctxDeleter {
  void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
};

std::string too_large_message() {
  return fmt::format("decompressed size exceeds {} bytes", kMaxChunkSize);
}

// The content size a frame header declares, or nothing.
std::optional<std::size_t> declared_size(const char* frame, std::size_t frame_size) {
  const unsigned long long declared = ZSTD_getFrameContentSize(frame, frame_size);
  if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR) return std::nullopt;
  if (declared > kMaxChunkSize) return kMaxChunkSize + 1;  // refused by the caller either way
  return static_cast<std::size_t>(declared);
}

// Decodes one whole frame into `dst` (`room` bytes up to the cap); returns its size.
Result<std::size_t> decode_frame(ZSTD_DCtx* ctx, char* dst, std::size_t room, const char* frame,
                                 std::size_t frame_size, std::optional<std::size_t> declared) {
  // A frame that declares more than is left below the cap is refused at once.
  if (declared && *declared > room) return fail(too_large_message());
  const std::size_t written = ZSTD_decompressDCtx(ctx, dst, room, frame, frame_size);
  if (ZSTD_isError(written)) {
    // Without a declared size the decoder had all the room up to the cap, so a too
    // small destination means the content passes the cap. With one, the decoder
    // stops at the declared size: the content is longer than its header says, which
    // is damage, not proof of a size past the cap.
    if (ZSTD_getErrorCode(written) == ZSTD_error_dstSize_tooSmall && !declared) return fail(too_large_message());
    return fail(ZSTD_getErrorName(written));
  }
  return written;
}

// A decoder with its scratch space, lent to one call at a time. A decoder's state is
// some hundred kilobytes, too much to make and drop for every chunk, so they are kept
// in a shared pool and reused: the pool holds at most as many as ever ran at once.
// (Not thread_local: with the Windows toolchain's emulated thread storage, the storage
// may be freed before a thread's destructors run, and freeing the decoder then reads
// freed memory.)
struct Decoder {
  std::unique_ptr<ZSTD_DCtx, DctxDeleter> ctx{ZSTD_createDCtx()};
  std::unique_ptr<char[]> scratch;  // kMaxChunkSize, allocated on first need

  char* scratch_space() {
    // Left uninitialised: only the pages the frames really write are touched.
    if (!scratch) scratch = std::make_unique_for_overwrite<char[]>(kMaxChunkSize);
    return scratch.get();
  }
};

using DecoderLease = LendingPool<Decoder>::Lease;

LendingPool<Decoder>& decoder_pool() {
  static LendingPool<Decoder> pool;
  return pool;
}

// Decodes the frames of `compressed` one after another into `out` (room for
// kMaxChunkSize bytes); returns the bytes produced.
Result<std::size_t> decode_frames(ZSTD_DCtx* ctx, std::string_view compressed, char* out) {
  std::size_t produced = 0;
  const char* src = compressed.data();
  std::size_t remaining = compressed.size();
  while (remaining > 0) {
    const std::size_t frame_size = ZSTD_findFrameCompressedSize(src, remaining);
    if (ZSTD_isError(frame_size)) {
      if (ZSTD_getErrorCode(frame_size) == ZSTD_error_srcSize_wrong) return fail("incomplete frame");
      return fail(ZSTD_getErrorName(frame_size));
    }
    UPD_TRY_ASSIGN(const std::size_t written, decode_frame(ctx, out + produced, kMaxChunkSize - produced, src,
                                                           frame_size, declared_size(src, frame_size)));
    produced += written;
    src += frame_size;
    remaining -= frame_size;
  }
  return produced;
}

}  // namespace

// Frames are decoded one at a time with the one-shot decoder. Unlike the streaming
// decoder, it needs no window buffer of its own, so a frame header that declares a
// huge window (or a huge content size) cannot make us allocate more than the cap.
// Frames without a declared size, or several of them, go through the decoder's
// scratch space (allocated once at the cap and left uninitialised: only the pages the
// frames really write are touched), so the cost follows the input and the real
// output, however many (empty) frames the input holds.
Result<std::string_view> decompress_chunk_into(std::string_view compressed, std::string& out) {
  if (compressed.empty()) {
    out.clear();
    return std::string_view();
  }
  const DecoderLease decoder(decoder_pool());
  ZSTD_DCtx* ctx = decoder->ctx.get();
  if (ctx == nullptr) return fail("zstd: out of memory");
  const std::size_t frame_size = ZSTD_findFrameCompressedSize(compressed.data(), compressed.size());
  // The usual chunk file, one frame that declares its size: decoded straight into `out`.
  if (!ZSTD_isError(frame_size) && frame_size == compressed.size()) {
    if (const auto declared = declared_size(compressed.data(), frame_size); declared && *declared <= kMaxChunkSize) {
      // Resized from what the last chunk left: only bytes beyond it are zeroed first.
      out.resize(*declared);
      UPD_TRY_ASSIGN(const std::size_t written,
                     decode_frame(ctx, out.data(), out.size(), compressed.data(), frame_size, declared));
      out.resize(written);
      return std::string_view(out);
    }
  }
  char* const scratch = decoder->scratch_space();
  UPD_TRY_ASSIGN(const std::size_t produced, decode_frames(ctx, compressed, scratch));
  out.assign(scratch, produced);
  return std::string_view(out);
}

Result<std::string> decompress_chunk(std::string_view compressed) {
  std::string out;
  UPD_TRY(decompress_chunk_into(compressed, out));
  return out;
}

Result<std::string> decoded_chunk_hash(std::string_view compressed) {
  if (compressed.empty()) return blake3_hex(std::string_view());
  const DecoderLease decoder(decoder_pool());
  ZSTD_DCtx* ctx = decoder->ctx.get();
  if (ctx == nullptr) return fail("zstd: out of memory");
  // The decoder's scratch space, kept for its next chunk: allocated once, touched only
  // as far as chunks reach.
  char* const scratch = decoder->scratch_space();
  UPD_TRY_ASSIGN(const std::size_t produced, decode_frames(ctx, compressed, scratch));
  return blake3_hex(std::string_view(scratch, produced));
}

void release_idle_decoders() { decoder_pool().drop_idle(); }

Result<std::string> compress_chunk(std::string_view raw, int level) {
  std::string out(ZSTD_compressBound(raw.size()), '\0');
  const std::size_t size = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), level);
  if (ZSTD_isError(size)) return fail(fmt::format("zstd compress: {}", ZSTD_getErrorName(size)));
  out.resize(size);
  return out;
}

}  // namespace upd::format
