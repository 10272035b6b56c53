#include "updater/pipeline/update_run.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/flush_count.h"
#include "platform/memory.h"
#include "updater/pipeline/apply.h"
#include "updater/pipeline/assembly.h"
#include "updater/pipeline/download.h"
#include "updater/pipeline/patches.h"
#include "updater/pipeline/work_folder.h"
#include "updater/install/install_registry.h"
#include "updater/install/installed_state.h"
#include "updater/base/log.h"

namespace upd::engine {
namespace {

// Times the steps of a run into StageTimes: each lap() charges the time since the last
// one to a field; done() logs the run's INFO line. The times of a failed run still
// reach `out`.
class StageClock {
 public:
  using Clock = std::chrono::steady_clock;
  explicit StageClock(StageTimes* out, Clock::time_point start = Clock::now()) : out_(out), last_(start) {}
  StageClock(const StageClock&) = delete;
  StageClock& operator=(const StageClock&) = delete;
  ~StageClock() {
    times_.flush_calls = platform::flush_calls() - flushes_at_start_;
    if (out_) *out_ = times_;
  }
  void done() {
    times_.flush_calls = platform::flush_calls() - flushes_at_start_;
    log_info(stage_times_summary(times_));
  }
  void lap(double StageTimes::*field) {
    const auto now = Clock::now();
    times_.*field += std::chrono::duration<double, std::milli>(now - last_).count();
    last_ = now;
  }

 private:
  StageTimes* out_;
  StageTimes times_;
  Clock::time_point last_;
  std::uint64_t flushes_at_start_ = platform::flush_calls();
};

Result<void> run_stages_in(const format::Manifest& target, const std::filesystem::path& install_dir,
                           const format::Manifest* installed, const std::vector<std::string>* delete_paths,
                           NodeSet& nodes, const DownloadOptions& download,
                           const std::function<void(UpdateStage)>& on_stage, StageClock& clock);

}  // namespace

std::string stage_times_summary(const StageTimes& times) {
  return fmt::format(
      "stage times: plan {:.1f} ms, download {:.1f} ms, assemble {:.1f} ms, flush {:.1f} ms, move {:.1f} ms, "
      "finish {:.1f} ms, total {:.1f} ms; {} flush calls",
      times.plan_ms, times.download_ms, times.assemble_ms, times.flush_ms, times.move_ms, times.finish_ms,
      times.total_ms(), times.flush_calls);
}

Result<void> run_update(const format::Manifest& target, const std::filesystem::path& install_dir,
                        const format::Manifest* installed, NodeSet& nodes, const DownloadOptions& download,
                        const RunOptions& run, StageTimes* times) {
  StageClock clock(times);
  if (run.wait_pid) UPD_TRY(wait_for_exit(*run.wait_pid));
  // Held to the end of the run: no other update, of this user or another, nor an
  // elevated copy, works in the same folder meanwhile.
  UPD_TRY_ASSIGN(const WorkFolder work, take_work_folder(install_dir));
  warn_if_error(platform::remove_file(staged_updater_path(install_dir)), "remove staged updater");
  if (run.on_stage) run.on_stage(UpdateStage::Preparing);
  return run_stages_in(target, install_dir, installed, nullptr, nodes, download, run.on_stage, clock);
}

Result<void> run_update_stages(const format::Manifest& target, const std::filesystem::path& install_dir,
                               const format::Manifest* installed, const std::vector<std::string>* delete_paths,
                               NodeSet& nodes, const DownloadOptions& download,
                               const std::function<void(UpdateStage)>& on_stage) {
  StageClock clock(nullptr);
  UPD_TRY_ASSIGN(const WorkFolder work, take_work_folder(install_dir));
  return run_stages_in(target, install_dir, installed, delete_paths, nodes, download, on_stage, clock);
}

namespace {

Result<void> run_stages_in(const format::Manifest& target, const std::filesystem::path& install_dir,
                           const format::Manifest* installed, const std::vector<std::string>* delete_paths,
                           NodeSet& nodes, const DownloadOptions& download,
                           const std::function<void(UpdateStage)>& on_stage, StageClock& clock) {
  auto stage = [&](UpdateStage s) {
    if (on_stage) on_stage(s);
  };
  // Whatever an earlier run left in the staging tree or the backup (killed, or failed
  // with a rollback that could not finish) belongs to no update now: every file this
  // run needs is planned again from what the installation holds, so the leftovers go
  // before they can stand in the way of this run's files.
  for (const auto& leftover :
       {staging_tree_dir(install_dir), partial_dir(staging_tree_dir(install_dir)), backup_dir(install_dir)})
    UPD_TRY_CONTEXT(platform::remove_tree(leftover), fmt::format("clear {}", platform::path_text(leftover)));
  // Chunks and write buffers come and go on several threads from here: freed, they go
  // back to the system, so the run's memory is what is in use, not what each thread
  // once held.
  platform::return_large_blocks_when_freed();
  UPD_TRY_ASSIGN(auto store, format::ChunkStore::open(chunk_store_dir(install_dir)));
  if (auto swept = store.remove_temporary_files(); !swept) log_warn(swept.error().message);
  UPD_TRY_ASSIGN(auto plan, plan_update(target.files, install_dir, installed, &store, delete_paths));
  log_info(plan_summary(plan));
  clock.lap(&StageTimes::plan_ms);

  stage(UpdateStage::Downloading);
  // The download writes each chunk it checks into the files too (those not built from
  // a patch), so that assembly does not decode it again.
  const auto patched = [&](std::size_t i) {
    return std::any_of(plan.patches.begin(), plan.patches.end(),
                       [&](const PlannedPatch& p) { return p.path == plan.changed[i].path; });
  };
  PrewrittenFiles prewritten(plan.changed, plan.download, staging_tree_dir(install_dir),
                             [&](std::size_t i) { return !patched(i); });
  if (plan.patches.empty()) {
    UPD_TRY(download_chunks(nodes, store, plan.download, download, &prewritten));
    clock.lap(&StageTimes::download_ms);
    stage(UpdateStage::Assembling);
    UPD_TRY(assemble_files(plan.changed, staging_tree_dir(install_dir), plan.local_sources, store, nodes,
                           &prewritten));
  } else {
    // Patches first, then the chunks, with one byte count across both. A patch that
    // cannot be fetched or used leaves its file to its chunks, which assembly fetches.
    UPD_TRY_ASSIGN(auto patch_store, format::ChunkStore::open(patch_store_dir(install_dir)));
    const std::uint64_t total = plan.total_download_bytes();
    DownloadOptions patch_options = download;
    DownloadOptions chunk_options = download;
    if (download.on_bytes) {
      patch_options.on_bytes = [&](std::uint64_t done, std::uint64_t) { download.on_bytes(done, total); };
      chunk_options.on_bytes = [&](std::uint64_t done, std::uint64_t) {
        download.on_bytes(plan.patch_bytes + done, total);
      };
    }
    UPD_TRY(download_patches(nodes, patch_store, plan.patches, patch_options, total));
    UPD_TRY(download_chunks(nodes, store, plan.download, chunk_options, &prewritten));
    clock.lap(&StageTimes::download_ms);
    stage(UpdateStage::Assembling);
    UPD_TRY(assemble_files_with_patches(plan.changed, staging_tree_dir(install_dir), plan.patches,
                                        plan.local_sources, store, patch_store, nodes, &prewritten));
  }
  clock.lap(&StageTimes::assemble_ms);
  // One flush for everything the run wrote so far: every assembled file is on the disk
  // before any move. The chunks and patches, all built into files now, need not go
  // there first. The new installed.json is written now too, under its temporary name:
  // the flushes before the moves and of the moves cover it, and it takes its name in
  // the finish stage.
  release_downloads_before_flush(target, store, patch_store_dir(install_dir));
  UPD_TRY(stage_installed_state(install_dir, target));
  UPD_TRY(flush_assembled(plan.changed, staging_tree_dir(install_dir)));
  clock.lap(&StageTimes::flush_ms);

  // Point of no return: from here on the installation changes (with rollback).
  stage(UpdateStage::Applying);
  UPD_TRY(apply_changes(plan.changed, delete_paths ? *delete_paths : plan.stale, install_dir));
  clock.lap(&StageTimes::move_ms);

  stage(UpdateStage::Finishing);
  UPD_TRY(finish_update(target, installed, install_dir, store));
  warn_if_error(platform::remove_tree(patch_store_dir(install_dir)), "remove patches");
  write_install_registry(install_dir, target.build);
  clock.lap(&StageTimes::finish_ms);
  clock.done();
  return {};
}

}  // namespace
}  // namespace upd::engine
