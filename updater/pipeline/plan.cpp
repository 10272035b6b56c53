#include "updater/pipeline/plan.h"

#include <algorithm>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "format/chunk_store.h"
#include "format/local_chunker.h"
#include "format/patch_codec.h"
#include "format/tree_walk.h"
#include "platform/file_names.h"
#include "platform/files.h"

namespace upd::engine {
namespace {

// Installed paths that the target drops, sorted. A path that differs from a target
// path only in the case of ASCII letters names the target's file on Windows: deleting
// it would delete that file, so it is not stale.
std::vector<std::string> stale_paths(const std::vector<format::FileEntry>& target,
                                     const format::Manifest* installed) {
  std::vector<std::string> stale;
  if (!installed) return stale;
  // Names the system takes for one file are one file: a change of case alone is no
  // stale path, or removing it would remove the new file.
  std::set<std::string, platform::FileNameLess> target_names;
  for (const auto& file : target) target_names.insert(file.path);
  for (const auto& file : installed->files)
    if (!target_names.count(file.path)) stale.push_back(file.path);
  std::sort(stale.begin(), stale.end());
  return stale;
}

// Whether the directory `dir` is one the installed build explains: nothing below it
// but files at stale paths and directories. Apply moves those files out, and the
// emptied directory then gives way to the target's file.
bool left_by_installed_build(const fs::path& dir, const fs::path& install_dir,
                             const std::vector<std::string>& stale) {
  std::vector<format::TreeEntry> files;
  if (!format::walk_tree(dir, install_dir, {}, files)) return false;  // links and the like are foreign
  return std::all_of(files.begin(), files.end(), [&](const format::TreeEntry& entry) {
    return std::binary_search(stale.begin(), stale.end(), entry.rel);
  });
}


struct ReadFile {
  std::string blake3;
  std::uint64_t size = 0;
};

// The patch worth planning for a changed file, if any: one whose `from` is the
// file's content on disk and that can be fetched and decoded at all.
const format::PatchRef* usable_patch(const format::FileEntry& file, const std::string& on_disk_hash) {
  const format::PatchRef* best = nullptr;
  for (const auto& patch : file.patches) {
    if (patch.from != on_disk_hash || !format::is_chunk_hash(patch.hash) || patch.size > format::kMaxPatchBytes)
      continue;
    if (!best || patch.size < best->size) best = &patch;
  }
  return best;
}

// Needed chunks of the changed files that no patch replaces, each hash once, in
// order of first use: counted as local, cached or to download.
void count_needed_chunks(UpdatePlan& plan, const format::ChunkStore* store) {
  std::set<std::string_view> patched;
  for (const auto& p : plan.patches) patched.insert(p.path);
  std::set<std::string_view> seen;
  for (const auto& file : plan.changed) {
    if (patched.count(file.path)) continue;
    for (const auto& chunk : file.chunks) {
      if (!seen.insert(chunk.hash).second) continue;
      if (plan.local_sources.count(chunk.hash)) {
        ++plan.reuse_local;
      } else if (store && store->contains(chunk.hash)) {
        ++plan.cached;
      } else {
        plan.download.push_back(chunk);
        ++plan.download_count;
        plan.download_bytes += chunk.zsize;
      }
    }
  }
}

// Plans a patch for each changed file whose patch is smaller than the chunk files
// that only this file would download: chunks that another changed file needs are
// fetched anyway, so they do not count against the patch.
void choose_patches(UpdatePlan& plan, const fs::path& install_dir,
                    const std::unordered_map<std::string_view, ReadFile>& read_hash,
                    const format::ChunkStore* store) {
  if (read_hash.empty()) return;
  std::map<std::string_view, int> users;  // changed files needing each chunk
  for (const auto& file : plan.changed) {
    std::set<std::string_view> own;
    for (const auto& chunk : file.chunks)
      if (own.insert(chunk.hash).second) ++users[chunk.hash];
  }
  for (const auto& file : plan.changed) {
    const auto hash = read_hash.find(file.path);
    if (hash == read_hash.end()) continue;
    const format::PatchRef* patch = usable_patch(file, hash->second.blake3);
    if (!patch || !format::patch_window_log(hash->second.size, file.size)) continue;
    std::uint64_t saved = 0;
    std::set<std::string_view> counted;
    for (const auto& chunk : file.chunks) {
      if (!counted.insert(chunk.hash).second || users[chunk.hash] > 1) continue;
      if (plan.local_sources.count(chunk.hash) || (store && store->contains(chunk.hash))) continue;
      saved += chunk.zsize;
    }
    if (patch->size >= saved) continue;
    plan.patches.push_back(PlannedPatch{file.path, *patch, install_dir / file.path});
    plan.patch_bytes += patch->size;
  }
}

// platform::first_foreign_folder for the files of one plan, each folder examined once
// rather than once per file below it.
class FolderCheck {
 public:
  explicit FolderCheck(const fs::path& root) : root_(root) {}

  // True when a folder on the way to `relative` is not a plain folder.
  bool foreign_on_the_way(std::string_view relative) {
    const auto slash = relative.rfind('/');
    if (slash == std::string_view::npos) return false;
    const std::string folder(relative.substr(0, slash));
    if (auto known = checked_.find(folder); known != checked_.end()) return known->second;
    const bool foreign = platform::first_foreign_folder(root_, relative).has_value();
    checked_.emplace(folder, foreign);
    return foreign;
  }

 private:
  const fs::path& root_;
  std::unordered_map<std::string, bool> checked_;
};

}  // namespace

Result<UpdatePlan> plan_update(const std::vector<format::FileEntry>& target, const fs::path& install_dir,
                               const format::Manifest* installed, const format::ChunkStore* store,
                               const std::vector<std::string>* delete_paths) {
  UpdatePlan plan;
  plan.files = target.size();
  plan.stale = stale_paths(target, installed);

  std::unordered_map<std::string_view, const format::FileEntry*> installed_by_path;
  if (installed)
    for (const auto& file : installed->files) installed_by_path.emplace(file.path, &file);

  // The content of each changed file read at a target path, for matching patches.
  std::unordered_map<std::string_view, ReadFile> read_hash;

  FolderCheck folders(install_dir);
  for (const auto& file : target) {
    const fs::path on_disk = install_dir / platform::path_from_text(file.path);
    bool unchanged = false;
    // Only a regular file reached through plain directories is ever read. A link at
    // the path or on the way to it, a pipe or a device is a foreign entry: the file
    // is rebuilt and apply moves the entry aside without entering it.
    const auto kind =
        folders.foreign_on_the_way(file.path) ? platform::EntryKind::Other : platform::entry_kind(on_disk);
    std::error_code ec;

    // Fast path: the installed manifest vouches for the content, the size confirms it.
    auto known = installed_by_path.find(file.path);
    if (kind == platform::EntryKind::File && known != installed_by_path.end() &&
        known->second->blake3 == file.blake3 && fs::file_size(on_disk, ec) == file.size && !ec) {
      unchanged = true;
      // Its chunks are where the manifest says, so other files can reuse them without
      // this file being read now; assembly checks each one's hash when it reads it.
      for (const auto& chunk : file.chunks)
        plan.local_sources.try_emplace(chunk.hash, LocalSource{on_disk, chunk.offset, chunk.size});
    } else if (kind == platform::EntryKind::File && known != installed_by_path.end() &&
               fs::file_size(on_disk, ec) == known->second->size && !ec) {
      // A changed file whose installed version the installed build vouches for: its
      // chunks are where that build's manifest says, and its hash is the one a patch
      // must start from, without reading it now; assembly checks each chunk's hash,
      // and a patch the reference's hash, when it reads them.
      for (const auto& chunk : known->second->chunks)
        plan.local_sources.try_emplace(chunk.hash, LocalSource{on_disk, chunk.offset, chunk.size});
      if (!file.patches.empty()) read_hash.emplace(file.path, ReadFile{known->second->blake3, known->second->size});
    } else if (kind == platform::EntryKind::Directory &&
               left_by_installed_build(on_disk, install_dir, delete_paths ? *delete_paths : plan.stale)) {
      unchanged = false;  // built in staging from scratch; apply removes the emptied directory
    } else if (kind == platform::EntryKind::File || kind == platform::EntryKind::Directory) {
      UPD_TRY_ASSIGN(auto cut, format::chunk_local_file(on_disk));
      for (const auto& chunk : cut.chunks)
        plan.local_sources.try_emplace(chunk.hash, LocalSource{on_disk, chunk.offset, chunk.size});
      unchanged = cut.blake3 == file.blake3 && cut.size == file.size;
      if (!unchanged && !file.patches.empty()) read_hash.emplace(file.path, ReadFile{cut.blake3, cut.size});
    }
    if (unchanged) {
      plan.reuse_file += file.chunks.size();
    } else {
      plan.changed.push_back(file);
    }
  }
  plan.changed_count = plan.changed.size();

  choose_patches(plan, install_dir, read_hash, store);
  count_needed_chunks(plan, store);
  return plan;
}

std::string plan_summary(const UpdatePlan& plan) {
  std::string line = fmt::format("plan: {} files ({} changed); chunks reuse-file {}, reuse-local {}, cached {}, download {} ({:.1f} MB)",
                     plan.files, plan.changed_count, plan.reuse_file, plan.reuse_local, plan.cached,
                     plan.download_count, static_cast<double>(plan.download_bytes) / 1'000'000.0);
  if (!plan.patches.empty())
    line += fmt::format("; patches {} ({:.1f} MB)", plan.patches.size(), static_cast<double>(plan.patch_bytes) / 1'000'000.0);
  return line;
}

}  // namespace upd::engine
