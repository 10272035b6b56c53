// What an update must do: which files of the target build must be rebuilt, which
// installed files go away, and where the bytes of every needed chunk come from (a
// file already on disk, the chunk store, or the network).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "format/chunk_store.h"
#include "format/records.h"
#include "platform/result.h"

namespace upd::engine {

namespace fs = std::filesystem;

// A place in a file on disk that holds a chunk's bytes.
struct LocalSource {
  fs::path path;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  bool operator==(const LocalSource&) const = default;
};

// A changed file to build from a binary patch instead of its chunks: the patch turns
// `reference` (the file now at the target path, whose content hashed to the patch's
// `from` when planned) into the target file `path`.
struct PlannedPatch {
  std::string path;  // the target file's relative path
  format::PatchRef patch;
  fs::path reference;  // absolute path of the file on disk
  bool operator==(const PlannedPatch&) const = default;
};

struct UpdatePlan {
  std::vector<format::FileEntry> changed;  // target files to build, in manifest order
  std::vector<std::string> stale;          // installed paths the target drops, sorted
  std::vector<format::ChunkRef> download;  // chunks to fetch, each hash once, in order of first use
  std::map<std::string, LocalSource> local_sources;  // first place found per hash
  std::uint64_t files = 0;
  std::uint64_t changed_count = 0;
  std::uint64_t reuse_file = 0;   // chunk references of unchanged files, with repetitions
  std::uint64_t reuse_local = 0;  // needed chunks found in local_sources
  std::uint64_t cached = 0;       // needed chunks already in the chunk store
  std::uint64_t download_count = 0;
  std::uint64_t download_bytes = 0;  // sum of zsize over `download`
  // Patches replacing the chunks of some changed files (only when the manifest offers
  // them); their chunks are left out of `download` and the chunk counters unless
  // another file needs them too.
  std::vector<PlannedPatch> patches;
  std::uint64_t patch_bytes = 0;  // sum of the patches' sizes

  // Everything the plan fetches: chunk files and patches.
  std::uint64_t total_download_bytes() const { return download_bytes + patch_bytes; }
};

// The stages of an update run, reported forward only. The numbers leave the process
// (the window shows them): never renumber.
enum class UpdateStage : int { Preparing = 0, Downloading = 1, Assembling = 2, Applying = 3, Finishing = 4 };

struct DownloadOptions {
  std::optional<std::uint64_t> fail_after_chunks;  // test hook: abort after this many chunks
  // Called from download worker threads as bytes arrive and after each chunk: bytes
  // done, bytes total (compressed). Calls are not ordered: a later call may carry a
  // smaller count.
  std::function<void(std::uint64_t, std::uint64_t)> on_bytes;
  // Read by the workers between chunks and by their transfers, which stop within a second.
  std::shared_ptr<std::atomic<bool>> cancel;
};

struct RunOptions {
  std::optional<std::uint32_t> wait_pid;                  // application to wait for before moving files
  std::function<void(UpdateStage)> on_stage;              // on the running thread, once per stage
};

// Plans the update of `install_dir` to `target`. Files whose installed-manifest entry
// has the target hash and whose size on disk matches are trusted without reading;
// any other file standing at a target path is read once and cut into chunks. The
// chunks of both kinds become local sources (a trusted file's at the offsets its
// manifest entry gives). Without a store nothing counts as cached (the check's
// estimate). Stale paths leave out any path that names a target file on Windows (equal
// after ASCII case folding). A directory at a target path is planned as a changed file
// when the installed build explains it (below it only stale files and directories,
// which apply moves out and removes); any other directory is an error. `delete_paths`,
// when given (a repair's extra files), replaces the stale list in that judgement.
// Nothing but a regular file reached through plain directories is opened: a link at
// a target path or on the way to it, a pipe or a device makes the file changed.
// A changed file whose content on disk hashes to the `from` of one of its target
// entry's patches gets that patch planned when the patch is smaller than the chunk
// files only that file would download (see PlannedPatch); the smallest such patch
// wins. Patches with a malformed hash, past format::kMaxPatchBytes, or for files
// without a patch window are never planned.
// Errors: those of chunk_local_file ("open {}: {}", "cdc: read source: {}").
[[nodiscard]] Result<UpdatePlan> plan_update(const std::vector<format::FileEntry>& target, const fs::path& install_dir,
                                             const format::Manifest* installed, const format::ChunkStore* store,
                                             const std::vector<std::string>* delete_paths = nullptr);

// "plan: {} files ({} changed); chunks reuse-file {}, reuse-local {}, cached {}, download {} ({:.1f} MB)",
// followed by "; patches {} ({:.1f} MB)" when patches are planned.
std::string plan_summary(const UpdatePlan& plan);

}  // namespace upd::engine
