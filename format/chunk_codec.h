// Chunk file encoding: a chunk is stored and served as Zstandard-compressed bytes
// (one or more standard frames, no dictionary, any level). A chunk is never larger
// than kMaxChunkSize uncompressed.
//
// Thread-safety: every function may run on any number of threads at once; decoders are
// kept in a shared pool, one per call running at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace upd::format {

inline constexpr std::size_t kMaxChunkSize = 4194304;

// Decompresses a chunk file: Zstandard frames one after another until the input ends
// (skippable frames are skipped; empty input gives empty output).
// Fails with the decoder's message ("incomplete frame" when the input ends inside a frame;
// "Destination buffer is too small" for a frame whose content is longer than its header
// declares), and with "decompressed size exceeds 4194304 bytes" as soon as the output would
// pass kMaxChunkSize or a frame declares a size that would (bounded: a hostile node or a
// damaged cache must not exhaust memory with a small compressed file). The cost follows the
// input and the real output, however many frames the input holds.
// Memory use is bounded by kMaxChunkSize plus the decoder's fixed state, whatever
// window size a frame declares.
[[nodiscard]] Result<std::string> decompress_chunk(std::string_view compressed);

// decompress_chunk into `out`, whose storage is reused (a caller that decodes many
// chunks into one string touches no new memory for each); returns the bytes, which
// are all of `out`. On failure `out` holds nothing of use.
[[nodiscard]] Result<std::string_view> decompress_chunk_into(std::string_view compressed, std::string& out);

// The lower-case hexadecimal BLAKE3 of the chunk file's uncompressed bytes, with the
// errors of decompress_chunk: what checking a chunk against its hash needs, decoded
// into space kept with the pooled decoder (kMaxChunkSize, allocated on its first
// chunk) instead of a new buffer per chunk.
[[nodiscard]] Result<std::string> decoded_chunk_hash(std::string_view compressed);

// Frees the pooled decoders that no call holds now, with their scratch space; later
// calls make new ones. For the end of a stage that decoded many chunks on many
// threads (a download), so that the next stage does not carry their memory.
void release_idle_decoders();

// Compresses one chunk's bytes as a single Zstandard frame at `level` (used by the release tooling).
// The frame records its content size.
[[nodiscard]] Result<std::string> compress_chunk(std::string_view raw, int level);

}  // namespace upd::format
