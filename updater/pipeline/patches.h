// Binary patches in an update run: fetching the planned patches into the patch store
// and building changed files from them. A patch only ever saves bytes: whatever goes
// wrong with one (absent on the node, a body that is not the signed size or hash, an
// installed file that changed since planning, a frame that does not decode, a result
// with the wrong hash) logs a WARN line and the file is built from its chunks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "format/chunk_store.h"
#include "platform/result.h"
#include "updater/net/nodes.h"
#include "updater/pipeline/assembly.h"
#include "updater/pipeline/plan.h"

namespace upd::engine {

// Fetches every planned patch the patch store does not hold, with min(4, count)
// worker threads, through the node set's failover and retries. A patch is stored
// only when its body is exactly the signed size and hashes to the signed hash. A
// patch that cannot be had is dropped from `patches` with the WARN line
// "patch {} for {}: {}; building from chunks" (hash, path, reason); the file is then
// built from its chunks. Returns how many patches came from the network.
// Errors (which end the run): "download failed: download cancelled" when `cancel` is
// set, and "download failed: {}" when the store cannot be written.
// `on_bytes` is called with the bytes of finished patches and `bytes_total`.
[[nodiscard]] Result<std::uint64_t> download_patches(NodeSet& nodes, const format::ChunkStore& patch_store,
                                                     std::vector<PlannedPatch>& patches,
                                                     const DownloadOptions& options, std::uint64_t bytes_total);

// Builds one file at `destination` from its patch: maps a private copy of the
// reference (made in the folder of `temp`, reachable by no name, so that nothing done
// to the installed file meanwhile reaches it) and checks it against the patch's
// `from`, reads the stored patch (a regular file only, never a link or a pipe) and
// checks its size and hash, decodes it into a mapped `temp` of the file's size,
// hashes the result, gives it the installed mode (set_installed_mode) and renames it
// into place. Neither the reference nor the new file is read into the process's own
// memory. On failure the temporary file is removed and the error says what failed.
[[nodiscard]] Result<void> assemble_file_from_patch(const format::FileEntry& file,
                                                    const std::filesystem::path& destination,
                                                    const std::filesystem::path& temp,
                                                    const PlannedPatch& patch,
                                                    const format::ChunkStore& patch_store);

// A patched file whose reference and output pass this many bytes together is
// decoded with no other file of the stage under way.
inline constexpr std::uint64_t kLargePatchedFileBytes = 16'777'216;

// assemble_files, building each file that has a patch in `patches` from it first; a
// patch that fails logs "{}: patch failed ({}); building from chunks" (path, reason),
// the stored patch is removed, and the file is built from its chunks. Several files
// at once, with run_in_order's log order and errors; one patch at a time, and a
// large one (kLargePatchedFileBytes) alone, after the heap's free memory has gone
// back to the system, so that its mappings stay within the run's memory budget.
// `prewritten` as for assemble_files; it must hold none of the patched files.
[[nodiscard]] Result<void> assemble_files_with_patches(const std::vector<format::FileEntry>& files,
                                                       const std::filesystem::path& staging_tree,
                                                       const std::vector<PlannedPatch>& patches,
                                                       const std::map<std::string, LocalSource>& local_sources,
                                                       const format::ChunkStore& store,
                                                       const format::ChunkStore& patch_store, NodeSet& nodes,
                                                       PrewrittenFiles* prewritten = nullptr);

}  // namespace upd::engine
