// Parallel download of the chunks an update needs into the chunk store.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "format/chunk_store.h"
#include "format/records.h"
#include "platform/result.h"
#include "updater/net/nodes.h"
#include "updater/pipeline/assembly.h"
#include "updater/pipeline/plan.h"

namespace upd::engine {

inline constexpr std::size_t kMaxDownloadWorkers = 4;

// One download worker's part in the byte count that several workers share: bytes are
// counted as they arrive and reported through `options.on_bytes`; when an item
// (chunk or patch) ends, its share is set right to its signed size, so that a
// re-download, an item the store already held and a failed body all end up counted
// exactly once. The watch also carries the cancel flag into each transfer.
//
// Thread-safety: one per worker thread, used only there; `done` is shared.
class ByteCount {
 public:
  ByteCount(std::atomic<std::uint64_t>& done, std::uint64_t total, const DownloadOptions& options);
  ByteCount(const ByteCount&) = delete;
  ByteCount& operator=(const ByteCount&) = delete;

  const platform::HttpWatch* watch() const { return &watch_; }
  // The item whose bytes were heard since the last call is `size` bytes long.
  void finish_item(std::uint64_t size);

 private:
  void report(std::uint64_t done) const;

  std::atomic<std::uint64_t>& done_;
  std::uint64_t total_;
  const DownloadOptions& options_;
  std::uint64_t heard_ = 0;  // bytes of the current item counted so far
  platform::HttpWatch watch_;
};

// Fetches every chunk of `chunks` that the store does not hold yet, with
// min(4, count) worker threads claiming chunks in list order, and stores each
// verified chunk file, all in one put batch of the store (one flush at the end).
// Returns how many chunks came from the network.
//
// The first error wins and the other workers stop at their next chunk; the chunks
// fetched until then are still stored, and stay for the next run. Errors: "download failed: {}" around the fetch or
// store error (its OS code kept), "download cancelled" or "test-injected abort after
// {} chunks".
// Logs "download: {} chunks via {} thread(s)" and about twenty progress lines.
// With `prewritten`, each chunk's checked content also goes to the files being
// assembled (PrewrittenFiles::deliver; its errors end the download like a store error).
// `on_bytes` is called from the workers as bytes arrive; `cancel` is read between
// chunks and by the transfers under way, which stop within a second.
[[nodiscard]] Result<std::uint64_t> download_chunks(NodeSet& nodes, const format::ChunkStore& store,
                                                    const std::vector<format::ChunkRef>& chunks,
                                                    const DownloadOptions& options,
                                                    PrewrittenFiles* prewritten = nullptr);

}  // namespace upd::engine
