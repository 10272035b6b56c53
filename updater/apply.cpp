/*
 * Installs a staged build into the installation folder and cleans up afterwards. apply_changes
 * turns the stale and changed file lists into an ordered list of renames between the installation,
 * the backup folder and the staging tree. If one rename fails, it undoes the completed renames in
 * reverse. finish_update then records the manifest as installed and deletes the backup, the
 * staging tree, the staged updater and the manifest's chunk files. Every rename goes through
 * move_with_retry, which first creates the destination's parent.
 */
#include "updater/apply.h"

#include <set>
#include <system_error>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/process_wait.h"
#include "updater/installed_state.h"
#include "updater/locations.h"
#include "updater/lock_retry.h"
#include "updater/log.h"

namespace upd::engine {
namespace {

using platform::path_text;

struct Move {
  fs::path from;
  fs::path to;
};

bool exists_on_disk(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at a link itself, so a dangling symlink still counts as present and is
  // moved. Any error reads as absent.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

void roll_back(const std::vector<Move>& journal) {
  // Newest first, so in a replace the new file leaves the installation before the old one is moved
  // back from backup.
  for (auto it = journal.rbegin(); it != journal.rend(); ++it) {
    // A failed undo is only logged, and the rollback goes on with the remaining moves.
    if (auto undone = move_with_retry(it->to, it->from); !undone)
      log_error(fmt::format("rollback move {} -> {} failed: {}", path_text(it->to), path_text(it->from),
                            undone.error().message));
  }
}

}  // namespace

fs::path staging_dir(const fs::path& install_dir) { return update_work_dir(install_dir) / "staging"; }
fs::path staging_tree_dir(const fs::path& install_dir) { return staging_dir(install_dir) / "tree"; }
fs::path chunk_store_dir(const fs::path& install_dir) { return staging_dir(install_dir) / "chunks"; }
fs::path backup_dir(const fs::path& install_dir) { return update_work_dir(install_dir) / "backup"; }
fs::path staged_updater_path(const fs::path& install_dir) {
  return staging_dir(install_dir) / "quolatalk-updater.new";
}

Result<void> wait_for_exit(std::uint32_t pid) {
  log_info(fmt::format("waiting up to {}s for pid {} to exit", kAppExitWait.count(), pid));
  if (platform::wait_for_process_exit(pid, kAppExitWait) == platform::ProcessWait::TimedOut)
    return fail(fmt::format("process {} did not exit within {}s (app still running)", pid, kAppExitWait.count()));
  return {};
}

Result<void> move_with_retry(const fs::path& from, const fs::path& to) {
  const auto parent = to.parent_path();
  UPD_TRY_CONTEXT(platform::create_dirs(parent), fmt::format("create dir {}", path_text(parent)));
  return retry_while_locked(fmt::format("rename {} -> {}", path_text(from), path_text(to)),
                            [&] { return platform::rename_replace(from, to); });
}

Result<void> apply_changes(const std::vector<format::FileEntry>& changed, const std::vector<std::string>& stale,
                           const fs::path& install_dir) {
  const fs::path staging = staging_tree_dir(install_dir);
  const fs::path backup = backup_dir(install_dir);

  // 1. The operation list, as moves: deletes first, then replaces (two moves) and creates.
  std::vector<Move> moves;
  for (const auto& path : stale)
    if (exists_on_disk(install_dir / path)) moves.push_back({install_dir / path, backup / path});
  for (const auto& file : changed) {
    if (exists_on_disk(install_dir / file.path)) moves.push_back({install_dir / file.path, backup / file.path});
    // Every created or replaced file comes from the staging tree, so staging must already hold
    // each changed path.
    moves.push_back({staging / file.path, install_dir / file.path});
  }

  // 2. Execute with a journal of completed moves; any failure replays it backwards.
  std::vector<Move> journal;
  journal.reserve(moves.size());
  for (const auto& move : moves) {
    if (auto moved = move_with_retry(move.from, move.to); !moved) {
      log_error(fmt::format("apply op failed: {}; rolling back {} completed op(s)", moved.error().message,
                            journal.size()));
      roll_back(journal);
      return tl::unexpected(moved.error());
    }
    journal.push_back(move);
  }
  return {};
}

Result<void> finish_update(const format::Manifest& target, const fs::path& install_dir,
                           const format::ChunkStore& store) {
  // The installed record is written first. If that fails nothing is cleaned up, and the cleanup
  // steps after it ignore their own failures.
  UPD_TRY(write_installed_state(install_dir, target));
  (void)platform::remove_tree(backup_dir(install_dir));
  (void)platform::remove_tree(staging_tree_dir(install_dir));
  (void)platform::remove_file(staged_updater_path(install_dir));
  std::set<std::string_view> released;
  for (const auto& file : target.files)
    for (const auto& chunk : file.chunks)
      if (released.insert(chunk.hash).second)
        if (auto path = store.path_of(chunk.hash)) {
          (void)platform::remove_file(*path);
          (void)platform::remove_file(path->parent_path());  // only goes when empty
        }
  log_info(fmt::format("apply complete: build {}", target.build));
  return {};
}

}  // namespace upd::engine
