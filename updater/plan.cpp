/*
 * Decides which target files already match the disk and where each chunk of the other files will
 * come from. Every file found on disk lends its chunks as local sources. Each distinct chunk of a
 * changed file is then taken from disk, taken from the chunk store or marked for download, and
 * plan_summary prints the counts.
 */
#include "updater/plan.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "format/local_chunker.h"

namespace upd::engine {

Result<UpdatePlan> plan_update(const std::vector<format::FileEntry>& target, const fs::path& install_dir,
                               const format::Manifest* installed, const format::ChunkStore* store) {
  UpdatePlan plan;
  plan.files = target.size();

  std::unordered_map<std::string_view, const format::FileEntry*> installed_by_path;
  if (installed)
    for (const auto& file : installed->files) installed_by_path.emplace(file.path, &file);

  for (const auto& file : target) {
    const fs::path on_disk = install_dir / file.path;
    bool unchanged = false;
    std::error_code ec;
    const auto status = fs::symlink_status(on_disk, ec);
    // An entry that cannot be inspected counts as absent, so its file is planned as changed.
    const bool exists = !ec && status.type() != fs::file_type::not_found;

    // Fast path: the installed manifest vouches for the content, the size confirms it.
    auto known = installed_by_path.find(file.path);
    // Only a regular file takes this path: a link or other entry goes to the slow path even when
    // the hashes agree. A failed file_size sets ec, so the condition fails.
    if (exists && known != installed_by_path.end() && known->second->blake3 == file.blake3 &&
        status.type() == fs::file_type::regular && fs::file_size(on_disk, ec) == file.size && !ec) {
      unchanged = true;
      // Its chunks are where the manifest says, so other files can reuse them without
      // this file being read now; assembly checks each one's hash when it reads it.
      for (const auto& chunk : file.chunks)
        plan.local_sources.try_emplace(chunk.hash, LocalSource{on_disk, chunk.offset, chunk.size});
    } else if (exists) {
      // Without a vouching manifest the file is read and cut into chunks. Its own hash and size
      // decide whether it is unchanged, and its chunks serve other files even when it differs.
      UPD_TRY_ASSIGN(auto cut, format::chunk_local_file(on_disk));
      for (const auto& chunk : cut.chunks)
        plan.local_sources.try_emplace(chunk.hash, LocalSource{on_disk, chunk.offset, chunk.size});
      unchanged = cut.blake3 == file.blake3 && cut.size == file.size;
    }
    if (unchanged) {
      // Counts chunks per file, not distinct hashes: an unchanged file of 3 chunks adds 3.
      plan.reuse_file += file.chunks.size();
    } else {
      plan.changed.push_back(file);
    }
  }
  plan.changed_count = plan.changed.size();

  // Without an installed manifest nothing is stale, so nothing is planned for removal here.
  if (installed) {
    std::set<std::string_view> target_paths;
    for (const auto& file : target) target_paths.insert(file.path);
    for (const auto& file : installed->files)
      if (!target_paths.count(file.path)) plan.stale.push_back(file.path);
    std::sort(plan.stale.begin(), plan.stale.end());
  }

  std::set<std::string_view> seen;
  for (const auto& file : plan.changed) {
    for (const auto& chunk : file.chunks) {
      // Each hash is counted once across all changed files.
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
  return plan;
}

std::string plan_summary(const UpdatePlan& plan) {
  // MB here is 1,000,000 bytes: download_bytes of 2,500,000 prints as 2.5 MB.
  return fmt::format("plan: {} files ({} changed); chunks reuse-file {}, reuse-local {}, cached {}, download {} ({:.1f} MB)",
                     plan.files, plan.changed_count, plan.reuse_file, plan.reuse_local, plan.cached,
                     plan.download_count, static_cast<double>(plan.download_bytes) / 1'000'000.0);
}

}  // namespace upd::engine
