// Parallel download of the chunks an update needs into the chunk store.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "format/chunk_store.h"
#include "format/records.h"
#include "platform/result.h"
#include "updater/net/nodes.h"
#include "updater/pipeline/plan.h"

namespace upd::engine {

inline constexpr std::size_t kMaxDownloadWorkers = 4;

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
// `on_bytes` is called from the workers; `cancel` is read between chunks.
[[nodiscard]] Result<std::uint64_t> download_chunks(NodeSet& nodes, const format::ChunkStore& store,
                                                    const std::vector<format::ChunkRef>& chunks,
                                                    const DownloadOptions& options);

// The chunks a download brings, for an assembly that runs at the same time: a chunk
// can be read as soon as the download has stored it. Thread-safe.
class ChunkArrivals {
 public:
  explicit ChunkArrivals(const std::vector<format::ChunkRef>& expected);
  // The download stored the chunk at `file` (a put batch's temporary file, or its
  // place in the store).
  void arrived(const std::string& hash, std::filesystem::path file);
  // The download has ended; with an error, the chunks still to come never will.
  void finished(std::optional<Error> error);
  // Nothing when the download does not bring `hash`; otherwise, once it has arrived,
  // its file, or the download's error when it ended without it.
  [[nodiscard]] std::optional<Result<std::filesystem::path>> wait(const std::string& hash);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::unordered_map<std::string, std::optional<std::filesystem::path>> chunks_;  // guarded by mutex_
  bool finished_ = false;                                                          // guarded by mutex_
  std::optional<Error> error_;                                                     // guarded by mutex_
};

// download_chunks into the caller's put batch, which the caller commits, announcing
// each chunk to `arrivals` once it is stored (and, at the start, each the store
// already holds). Does not call arrivals.finished.
[[nodiscard]] Result<std::uint64_t> download_chunks_into(NodeSet& nodes, const format::ChunkStore& store,
                                                         const std::vector<format::ChunkRef>& chunks,
                                                         const DownloadOptions& options,
                                                         format::ChunkStore::PutBatch& batch,
                                                         ChunkArrivals& arrivals);

}  // namespace upd::engine
