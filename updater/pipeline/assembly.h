// Building the new version of every changed file in the staging tree, byte for byte,
// from the chunk store, from files already on disk, or from the network, each file
// proven against its size and BLAKE3 hash before it appears under its staging name.
// Nothing in the installation itself is touched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "format/chunk_store.h"
#include "format/records.h"
#include "platform/result.h"
#include "updater/net/nodes.h"
#include "updater/pipeline/plan.h"

namespace upd::engine {

// Size of the write buffer; the only other memory is the chunk being written.
inline constexpr std::size_t kAssemblyBufferBytes = 1'048'576;

// Installed files never get write permission for the group or others, whatever
// mode the publisher's tree had.
inline constexpr std::uint32_t kInstalledModeMask = 0755;

// Builds one file at `destination`, writing "<destination>.tmp" and renaming it into
// place. Chunks come from the store if it holds them, else from their local source
// (re-hashed; a stale one logs "chunk {}: local source stale, downloading"), else from
// the network (stored, then read back from the store). A chunk the store holds but
// cannot return intact is removed from the store before the error is returned, so the
// next run fetches it again. On POSIX the file gets the entry's permission bits
// masked with kInstalledModeMask. The file's data reaches the disk before the rename.
// Errors: "create dir {}: {}", "create {}: {}", store and fetch messages,
// "assemble {}: chunk {} size {} != manifest {}", "write {}: {}", "flush {}: {}",
// "assemble {}: hash mismatch (got {}, manifest {})", "rename {} -> {}: {}".
[[nodiscard]] Result<void> assemble_file(const format::FileEntry& file, const std::filesystem::path& destination,
                                         const std::map<std::string, LocalSource>& local_sources,
                                         const format::ChunkStore& store, NodeSet& nodes);

// assemble_file for each file in order into `staging_tree`/<path>; the first failure stops.
[[nodiscard]] Result<void> assemble_files(const std::vector<format::FileEntry>& files,
                                          const std::filesystem::path& staging_tree,
                                          const std::map<std::string, LocalSource>& local_sources,
                                          const format::ChunkStore& store, NodeSet& nodes);

}  // namespace upd::engine
