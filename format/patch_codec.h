// Binary patches: a patch file is one Zstandard frame that decodes to a file's new
// version with an earlier version of the file as its reference prefix (what
// `zstd --patch-from` makes). The frame records its content size.
//
// Window: both sides use the same window limit, patch_window_log(reference size,
// target size), the smallest power of two that covers the larger of the two files.
// The publisher compresses with that window (and long-distance matching); the
// updater refuses a frame that declares a larger window or another content size.
// Files past 2 GiB get no patches.
//
// Thread-safety: every function is pure and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace upd::format {

// The largest patch file a publisher offers and an updater fetches: a patch body is
// held in memory while it is checked, like any other node response.
inline constexpr std::uint64_t kMaxPatchBytes = 16'777'216;

// The window log shared by encoder and decoder (at least 10), or nothing when the
// larger file needs a window past 2^31 bytes.
std::optional<int> patch_window_log(std::uint64_t reference_size, std::uint64_t target_size);

// Compresses `target` against `reference` at `level` (1 to 22). With `workers` > 0
// the frame is compressed by that many of zstd's own threads, in slices of `target`,
// where the library is built with them (otherwise on the calling thread); the frame
// is the same kind either way: one frame, the same window, its content size, so the
// updater decodes it unchanged. Errors: "no patch window for {} bytes", "zstd: {}".
[[nodiscard]] Result<std::string> make_patch(std::string_view reference, std::string_view target, int level,
                                             int workers = 0);

// Decodes `patch` against `reference` into `out`, which must be exactly the target's
// size. The frame must be a single frame that declares `out.size()` as its content
// size and a window no larger than patch_window_log allows. No memory is allocated
// for the window: the decoder reads the reference and writes `out` in place, so both
// can be file mappings. Errors: "patch frame: {}" (a header that breaks the rules
// above), "zstd: {}" (the decoder's message).
[[nodiscard]] Result<void> apply_patch(std::span<const char> reference, std::span<const char> patch,
                                       std::span<char> out);

}  // namespace upd::format
