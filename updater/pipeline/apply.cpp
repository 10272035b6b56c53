#include "updater/pipeline/apply.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/process_wait.h"
#include "updater/install/installed_state.h"
#include "updater/pipeline/assembly.h"
#include "updater/base/locations.h"
#include "updater/base/lock_retry.h"
#include "updater/base/log.h"

namespace upd::engine {
namespace {

using platform::path_text;

struct Move {
  fs::path from;
  fs::path to;
};

// A completed change to the installation, recorded so that a rollback can undo it:
// a move (with the topmost directory it had to create for `to`, if any), or the
// removal of empty directories that stood where a file of the new build goes.
struct Completed {
  Move move;
  fs::path created_top;
  std::vector<fs::path> removed_dirs;  // deepest first; set only for a removal
};

bool directory_on_disk(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::directory && !ec;
}

// The topmost directory that creating `dir` adds, or empty when `dir` exists.
fs::path topmost_missing(const fs::path& dir) {
  fs::path top;
  for (fs::path p = dir; !p.empty() && !platform::entry_exists(p); p = p.parent_path()) {
    top = p;
    if (p == p.parent_path()) break;
  }
  return top;
}

// Removes the empty directories from `dir` up to and including `top` (an ancestor of
// `dir`, or `dir` itself, that a move created). Stops at the first one that holds
// something, so nothing that was there before, or arrived since, is touched.
void remove_created_dirs(const fs::path& dir, const fs::path& top) {
  if (top.empty()) return;
  std::vector<fs::path> chain;
  for (fs::path p = dir;; p = p.parent_path()) {
    chain.push_back(p);
    if (p == top) break;
    if (p.empty() || p == p.parent_path()) return;  // `top` is not above `dir`: leave everything
  }
  for (const auto& p : chain)
    if ((platform::entry_exists(p) && !directory_on_disk(p)) || !platform::remove_file(p)) return;
}

// move_with_retry, reporting the topmost directory created for `to` (empty: none).
// A failed move removes the directories it created.
Result<fs::path> move_noting_dirs(const fs::path& from, const fs::path& to) {
  const auto parent = to.parent_path();
  const fs::path created = topmost_missing(parent);
  if (auto made = platform::create_dirs(parent); !made) {
    remove_created_dirs(parent, created);
    return fail_with_context(fmt::format("create dir {}", path_text(parent)), made.error());
  }
  auto moved = retry_while_locked(fmt::format("rename {} -> {}", path_text(from), path_text(to)),
                                  [&] { return platform::rename_replace(from, to); });
  if (!moved) {
    remove_created_dirs(parent, created);
    return tl::unexpected(moved.error());
  }
  return created;
}

// Removes the empty directory tree at `dir`, deepest first, appending each removed
// directory to `removed`. A file anywhere below makes its directory's removal fail.
// Error: "remove dir {}: {}".
Result<void> remove_empty_tree(const fs::path& dir, std::vector<fs::path>& removed) {
  std::vector<fs::path> dirs{dir};
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->symlink_status(ec).type() == fs::file_type::directory) dirs.push_back(it->path());
  // Listed parents before children: backwards, every directory comes after its contents.
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
    UPD_TRY_CONTEXT(platform::remove_file(*it), fmt::format("remove dir {}", path_text(*it)));
    removed.push_back(*it);
  }
  return {};
}

// A file whose content did not change keeps the permission bits it has, but a build
// can change its mode (a script becoming executable): such a file gets the new bits.
// A file whose mode the installed build recorded unchanged keeps the bits it has, as
// they may have been set here on purpose (self-update makes the updater executable).
// Best effort: the files are in place, so a file that cannot be changed is reported.
void apply_modes(const std::vector<format::FileEntry>& files, const format::Manifest* installed,
                 const fs::path& install_dir) {
  std::unordered_map<std::string_view, std::uint32_t> recorded;
  if (installed)
    for (const auto& file : installed->files) recorded.emplace(file.path, file.mode & kInstalledModeMask);
  for (const auto& file : files) {
    const std::uint32_t wanted = file.mode & kInstalledModeMask;
    if (wanted == 0) continue;  // a manifest from a system without permission bits
    if (auto known = recorded.find(file.path); known != recorded.end() && known->second == wanted) continue;
    const fs::path path = install_dir / platform::path_from_text(file.path);
    // Only the installation's own regular files: never a link's target.
    if (platform::first_foreign_folder(install_dir, file.path) || platform::entry_kind(path) != platform::EntryKind::File)
      continue;
    auto current = platform::file_mode(path);
    if (current && (!*current || **current == wanted)) continue;
    auto changed = current ? platform::set_file_mode(path, wanted) : Result<void>(tl::unexpected(current.error()));
    if (!changed) log_warn(fmt::format("chmod {}: {}", path_text(path), changed.error().message));
  }
}

void roll_back(const std::vector<Completed>& journal) {
  for (auto it = journal.rbegin(); it != journal.rend(); ++it) {
    for (auto dir = it->removed_dirs.rbegin(); dir != it->removed_dirs.rend(); ++dir)
      if (auto made = platform::create_dirs(*dir); !made)
        log_error(fmt::format("rollback create dir {} failed: {}", path_text(*dir), made.error().message));
    if (it->move.from.empty()) continue;
    if (auto undone = move_with_retry(it->move.to, it->move.from); !undone) {
      log_error(fmt::format("rollback move {} -> {} failed: {}", path_text(it->move.to), path_text(it->move.from),
                            undone.error().message));
      continue;
    }
    remove_created_dirs(it->move.to.parent_path(), it->created_top);
  }
}

}  // namespace

Result<void> wait_for_exit(std::uint32_t pid) {
  log_info(fmt::format("waiting up to {}s for pid {} to exit", kAppExitWait.count(), pid));
  if (platform::wait_for_process_exit(pid, kAppExitWait) == platform::ProcessWait::TimedOut)
    return fail(ErrorKind::AppStillRunning,
                fmt::format("process {} did not exit within {}s (app still running)", pid, kAppExitWait.count()));
  return {};
}

Result<void> move_with_retry(const fs::path& from, const fs::path& to) {
  UPD_TRY(move_noting_dirs(from, to));
  return {};
}

Result<void> apply_changes(const std::vector<format::FileEntry>& changed, const std::vector<std::string>& stale,
                           const fs::path& install_dir) {
  const fs::path staging = staging_tree_dir(install_dir);
  const fs::path backup = backup_dir(install_dir);

  // 1. The operation list, as steps: deletes first, then replaces (two moves) and
  // creates. A stale path where a directory stands is left alone: stale entries are
  // files, and a directory there holds files of the new build. A directory standing
  // where a changed file goes has only stale files below it (planning checked that),
  // so after the deletes it is empty and is removed first (a step without `from`).
  std::vector<Move> steps;
  // A link, a file or any other entry standing where the way to a path needs a
  // folder is foreign: the path is never reached through it. A stale path behind one
  // is not in the installation at all and is left alone; a changed file behind one
  // moves the foreign entry itself aside (rename moves a link, not its target) and
  // gets real folders.
  std::set<fs::path> moved_away;
  for (const auto& path : stale) {
    const fs::path rel = platform::path_from_text(path);
    const fs::path entry = install_dir / rel;
    if (platform::first_foreign_folder(install_dir, path)) continue;
    const auto kind = platform::entry_kind(entry);
    if (kind == platform::EntryKind::Absent || kind == platform::EntryKind::Directory) continue;
    steps.push_back({entry, backup / rel});
    moved_away.insert(entry);
  }
  for (const auto& file : changed) {
    const fs::path rel = platform::path_from_text(file.path);
    const fs::path installed = install_dir / rel;
    if (auto foreign = platform::first_foreign_folder(install_dir, file.path)) {
      if (moved_away.insert(*foreign).second) steps.push_back({*foreign, backup / foreign->lexically_relative(install_dir)});
    } else if (directory_on_disk(installed)) {
      steps.push_back({{}, installed});
    } else if (platform::entry_exists(installed)) {
      steps.push_back({installed, backup / rel});
    }
    steps.push_back({staging / rel, installed});
  }

  // 2. Execute with a journal of completed changes; any failure replays it backwards.
  std::vector<Completed> journal;
  journal.reserve(steps.size());
  for (const auto& step : steps) {
    Result<void> done;
    if (step.from.empty()) {
      std::vector<fs::path> removed;
      done = remove_empty_tree(step.to, removed);
      if (!removed.empty()) journal.push_back({{}, {}, std::move(removed)});
    } else if (auto moved = move_noting_dirs(step.from, step.to)) {
      journal.push_back({step, *moved, {}});
    } else {
      done = tl::unexpected(moved.error());
    }
    if (!done) {
      log_error(fmt::format("apply op failed: {}; rolling back {} completed op(s)", done.error().message,
                            journal.size()));
      roll_back(journal);
      return done;
    }
  }

  // 3. Make the renames durable before anything records the new build: after a power
  // loss installed.json must not name files whose new entries were lost. The moves
  // stay within the installation's file system, so one flush of it covers them all.
  auto flushed = platform::flush_batch(install_dir);
  if (!flushed) {
    const std::string message = fmt::format("sync dir {}: {}", path_text(install_dir), flushed.error().message);
    log_error(fmt::format("apply op failed: {}; rolling back {} completed op(s)", message, journal.size()));
    roll_back(journal);
    return fail(message, flushed.error().os_code);
  }
  return {};
}

namespace {

std::unordered_set<std::string_view> chunks_of(const format::Manifest& target) {
  std::unordered_set<std::string_view> hashes;
  for (const auto& file : target.files)
    for (const auto& chunk : file.chunks) hashes.insert(chunk.hash);
  return hashes;
}

// Deletes each stored chunk that is one of `released`.
void remove_stored_chunks(const std::vector<std::string>& stored, const std::unordered_set<std::string_view>& released,
                          const format::ChunkStore& store) {
  for (const auto& hash : stored)
    if (released.count(hash) > 0)
      if (auto path = store.path_of(hash)) {
        warn_if_error(platform::remove_file(*path), "release chunk");
        warn_if_error(platform::remove_dir_if_empty(path->parent_path()), "release chunk folder");
      }
}

// The chunks of the finished build leave the store; chunks of other builds stay. When
// the store holds nothing else, its whole folder is set aside at once and an empty one
// takes its place; otherwise each released chunk file is deleted.
void release_chunks(const format::Manifest& target, const format::ChunkStore& store,
                    const std::function<bool(const fs::path&, const char*)>& set_aside) {
  auto stored = store.stored_hashes();
  if (!stored) {
    log_warn(fmt::format("release chunks: {}", stored.error().message));
    return;
  }
  if (stored->empty()) return;
  const auto released = chunks_of(target);
  const bool only_released =
      std::all_of(stored->begin(), stored->end(), [&](const std::string& hash) { return released.count(hash) > 0; });
  if (only_released && set_aside(store.root(), "chunks")) {
    warn_if_error(platform::create_dirs(store.root()), "release chunks");
    return;
  }
  // The store holds fewer chunks than the build has: look at those.
  remove_stored_chunks(*stored, released, store);
}

}  // namespace

void release_downloads_before_flush(const format::Manifest& target, const format::ChunkStore& store,
                                   const fs::path& patch_store) {
  if (!platform::flush_batch_writes_other_files()) return;
  // What fails here is tried again, and reported, where the run ends.
  (void)platform::remove_tree(patch_store);
  if (auto stored = store.stored_hashes()) remove_stored_chunks(*stored, chunks_of(target), store);
}

Result<void> finish_update(const format::Manifest& target, const format::Manifest* installed,
                           const fs::path& install_dir, const format::ChunkStore& store) {
  apply_modes(target.files, installed, install_dir);
  UPD_TRY(commit_installed_state(install_dir));

  // What the update leaves behind (the replaced files, the emptied staging tree, the
  // build's chunks) is set aside with a few renames into a folder of its own, and the
  // folder of such folders is removed in the background. Deleting some hundred files
  // costs more than the rest of the run where freed space is trimmed at once, and
  // nothing needs to wait for it. Whatever cannot be set aside is removed here.
  const fs::path old = old_dir(install_dir);
  const fs::path aside = old / fmt::format("build-{}-{}-{}", target.build, platform::current_process_id(),
                                           std::chrono::system_clock::now().time_since_epoch().count());
  const bool have_aside = platform::create_dirs(aside).has_value();
  const auto set_aside = [&](const fs::path& from, const char* name) {
    if (!have_aside) return false;
    auto moved = platform::rename_no_replace(from, aside / name);
    return moved && *moved;
  };
  const fs::path backup = backup_dir(install_dir);
  if (platform::entry_exists(backup) && !set_aside(backup, "backup"))
    warn_if_error(platform::remove_tree(backup), "remove backup");
  const fs::path staging = staging_tree_dir(install_dir);
  if (platform::entry_exists(staging) && !set_aside(staging, "tree"))
    warn_if_error(platform::remove_tree(staging), "remove staging");
  warn_if_error(platform::remove_file(staged_updater_path(install_dir)), "remove staged updater");
  release_chunks(target, store, set_aside);
  // The whole folder: what earlier runs set aside and did not see removed goes too.
  if (have_aside)
    if (auto started = platform::remove_tree_in_background(old); !started) {
      log_warn(fmt::format("remove {}: {}", path_text(old), started.error().message));
      warn_if_error(platform::remove_tree(old), "remove set-aside files");
    }
  log_info(fmt::format("apply complete: build {}", target.build));
  return {};
}

}  // namespace upd::engine
