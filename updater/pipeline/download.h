// Parallel download of the chunks an update needs into the chunk store.
#pragma once

#include <cstdint>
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

}  // namespace upd::engine
