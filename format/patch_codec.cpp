#include "format/patch_codec.h"

#include <algorithm>
#include <bit>
#include <memory>

#include <fmt/format.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>

namespace upd::format {
namespace {

struct CctxDeleter {
  void operator()(ZSTD_CCtx* ctx) const { ZSTD_freeCCtx(ctx); }
};
struct DctxDeleter {
  void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
};

constexpr int kMinWindowLog = 10;
constexpr int kMaxWindowLog = 31;
// The smallest slice a worker compresses (zstd's own floor is 512 KiB).
constexpr std::size_t kMinSliceBytes = std::size_t{4} << 20;

tl::unexpected<Error> zstd_fail(std::size_t code) { return fail(fmt::format("zstd: {}", ZSTD_getErrorName(code))); }

}  // namespace

std::optional<int> patch_window_log(std::uint64_t reference_size, std::uint64_t target_size) {
  const std::uint64_t larger = std::max<std::uint64_t>({reference_size, target_size, 1});
  const int log = std::max(kMinWindowLog, static_cast<int>(std::bit_width(larger - 1)));
  if (log > kMaxWindowLog) return std::nullopt;
  return log;
}

Result<std::string> make_patch(std::string_view reference, std::string_view target, int level, int workers) {
  const auto window_log = patch_window_log(reference.size(), target.size());
  if (!window_log) return fail(fmt::format("no patch window for {} bytes", std::max(reference.size(), target.size())));
  std::unique_ptr<ZSTD_CCtx, CctxDeleter> ctx(ZSTD_createCCtx());
  if (!ctx) return fail("zstd: out of memory");
  const std::pair<ZSTD_cParameter, int> params[] = {
      {ZSTD_c_compressionLevel, level}, {ZSTD_c_windowLog, *window_log}, {ZSTD_c_enableLongDistanceMatching, 1},
      {ZSTD_c_contentSizeFlag, 1},      {ZSTD_c_checksumFlag, 0},
  };
  for (const auto& [param, value] : params)
    if (const std::size_t r = ZSTD_CCtx_setParameter(ctx.get(), param, value); ZSTD_isError(r)) return zstd_fail(r);
  if (workers > 0 && !ZSTD_isError(ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_nbWorkers, workers))) {
    // A library without threads refuses nbWorkers and compresses on this thread.
    // Slices small enough that every worker gets some: by default a slice spans
    // several windows, which would leave most files to one worker. Long matches into
    // the reference are found across all slices (long-distance matching sees the
    // whole prefix); short ones only within a slice and its overlap.
    const std::size_t slice = std::max<std::size_t>(kMinSliceBytes, target.size() / (2 * static_cast<std::size_t>(workers)) + 1);
    if (const std::size_t r = ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_jobSize, static_cast<int>(std::min<std::size_t>(slice, 1u << 30)));
        ZSTD_isError(r))
      return zstd_fail(r);
  }
  if (const std::size_t r = ZSTD_CCtx_refPrefix(ctx.get(), reference.data(), reference.size()); ZSTD_isError(r))
    return zstd_fail(r);
  std::string out(ZSTD_compressBound(target.size()), '\0');
  const std::size_t written = ZSTD_compress2(ctx.get(), out.data(), out.size(), target.data(), target.size());
  if (ZSTD_isError(written)) return zstd_fail(written);
  out.resize(written);
  return out;
}

Result<void> apply_patch(std::span<const char> reference, std::span<const char> patch, std::span<char> out) {
  ZSTD_frameHeader header{};
  const std::size_t got = ZSTD_getFrameHeader(&header, patch.data(), patch.size());
  if (ZSTD_isError(got)) return fail(fmt::format("patch frame: {}", ZSTD_getErrorName(got)));
  if (got != 0) return fail("patch frame: header cut short");
  if (header.frameType != ZSTD_frame) return fail("patch frame: not a data frame");
  if (header.frameContentSize != out.size())
    return fail(fmt::format("patch frame: content size {} != {}",
                            header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN
                                ? std::string("unknown")
                                : std::to_string(header.frameContentSize),
                            out.size()));
  const auto window_log = patch_window_log(reference.size(), out.size());
  if (!window_log) return fail("patch frame: file too large for a patch");
  if (header.windowSize > (std::uint64_t{1} << *window_log))
    return fail(fmt::format("patch frame: window {} exceeds {}", header.windowSize, std::uint64_t{1} << *window_log));
  const std::size_t frame_size = ZSTD_findFrameCompressedSize(patch.data(), patch.size());
  if (ZSTD_isError(frame_size)) return zstd_fail(frame_size);
  if (frame_size != patch.size()) return fail("patch frame: bytes after the frame");

  std::unique_ptr<ZSTD_DCtx, DctxDeleter> ctx(ZSTD_createDCtx());
  if (!ctx) return fail("zstd: out of memory");
  if (const std::size_t r = ZSTD_DCtx_setParameter(ctx.get(), ZSTD_d_windowLogMax, *window_log); ZSTD_isError(r))
    return zstd_fail(r);
  if (const std::size_t r = ZSTD_DCtx_refPrefix(ctx.get(), reference.data(), reference.size()); ZSTD_isError(r))
    return zstd_fail(r);
  // The one-shot decoder uses `out` itself as its history, so it allocates no window.
  const std::size_t written = ZSTD_decompressDCtx(ctx.get(), out.data(), out.size(), patch.data(), patch.size());
  if (ZSTD_isError(written)) return zstd_fail(written);
  if (written != out.size()) return fail(fmt::format("patch frame: decoded {} of {} bytes", written, out.size()));
  return {};
}

}  // namespace upd::format
