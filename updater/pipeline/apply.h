// Moving an update into the installation: every replaced or removed file goes to the
// backup directory, every assembled file comes in from the staging tree, and a
// failure moves everything back, so the installation is never left half-applied.
// All moves are renames inside the installation's volume: nothing is copied.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "format/chunk_store.h"
#include "format/records.h"
#include "platform/result.h"
#include "updater/base/locations.h"

namespace upd::engine {

namespace fs = std::filesystem;

inline constexpr std::chrono::seconds kAppExitWait{30};

// Waits up to 30 s for the application's process to end (logging "waiting up to 30s
// for pid {} to exit"). A process that is already gone is fine. Error:
// "process {} did not exit within 30s (app still running)".
[[nodiscard]] Result<void> wait_for_exit(std::uint32_t pid);

// One rename with the lock-retry policy, creating the parent of `to` first; a move
// that fails removes the directories it created.
// Errors: "create dir {}: {}", "rename {} -> {}: {}" (with " (after 10 attempts)"
// when the file stayed locked).
[[nodiscard]] Result<void> move_with_retry(const fs::path& from, const fs::path& to);

// Deletes the stale paths where a file exists (moved to the backup; a directory at a
// stale path belongs to the new build and stays), then replaces or creates every
// changed file from the staging tree, in that order. An empty directory tree standing
// where a changed file goes (what remains once its stale files are gone) is removed
// first ("remove dir {}: {}" when it cannot be). On a failure every completed change
// is undone in reverse order, directories that the moves created included and removed
// directories recreated (ERROR lines "apply op failed: {}; rolling back {} completed
// op(s)" and, per failed undo, "rollback move {} -> {} failed: {}" or "rollback create
// dir {} failed: {}"), and the failed step's message is returned.
// No link is ever followed: a stale path behind a link (or any entry that is not a
// folder) is not in the installation and stays; a link, file or other entry standing
// where a changed file needs a folder is itself moved to the backup, and a link at a
// changed path is replaced as an entry. Once every move is done, the folders that
// took entries are flushed to disk (one flush batch of the installation's file system;
// its failure is "sync dir {}: {}" with the installation, and rolls back), so
// that installed.json, written afterwards, never outlives them.
[[nodiscard]] Result<void> apply_changes(const std::vector<format::FileEntry>& changed,
                                         const std::vector<std::string>& stale, const fs::path& install_dir);

// Deletes the target build's chunks from the store, and the downloaded patches (the
// folder `patch_store`), once every file of the run is built, where the flush that
// follows would write them to the disk only for them to be deleted a moment later
// (platform::flush_batch_writes_other_files). A run that fails after this fetches them
// again. Best effort: what stays goes when the run ends.
void release_downloads_before_flush(const format::Manifest& target, const format::ChunkStore& store,
                                   const fs::path& patch_store);

// Gives target files (regular files reached through plain folders, never a link)
// whose permission bits differ from their entry's non-zero mode masked with
// kInstalledModeMask that mode, unless `installed` records the same mode for the file (then the bits
// were set here and stay); POSIX only, a failure is logged "WARN | chmod {}: {}".
// Then records the target build: installed.json, staged before the moves
// (stage_installed_state), takes its name (its failure is the run's). Then removes the
// backup and staging trees and the staged updater, deletes the target build's chunks
// from the store (best effort) and logs "apply complete: build {}".
// `installed`: the run's installed manifest as read at its start, nullptr when it
// trusts none (a repair): then every file's mode is looked at.
[[nodiscard]] Result<void> finish_update(const format::Manifest& target, const format::Manifest* installed,
                                         const fs::path& install_dir, const format::ChunkStore& store);

}  // namespace upd::engine
