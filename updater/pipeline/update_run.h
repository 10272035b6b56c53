// One whole update run, the same for --apply and the window: wait for the
// application, plan, download, assemble, apply, finish. Stages are reported forward
// through RunOptions::on_stage; a failed run stops in the stage that failed, and
// nothing in the installation changes before the Applying stage.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "format/records.h"
#include "platform/result.h"
#include "updater/net/nodes.h"
#include "updater/pipeline/plan.h"

namespace upd::engine {

// Where the time of an update run went, in milliseconds of wall time. Each step ends
// where the next begins:
//   plan      from the run's start (the application's exit awaited, the work folder
//             taken and cleared, the chunk store opened) to the plan line
//   download  chunks and patches fetched and stored
//   assemble  changed files built in the staging tree
//   flush     the staged and downloaded files made durable, in one step
//   move      the files moved into the installation and the moves made durable
//   finish    installed.json, clean-up of the work folder and chunks, registry
struct StageTimes {
  double plan_ms = 0;
  double download_ms = 0;
  double assemble_ms = 0;
  double flush_ms = 0;
  double move_ms = 0;
  double finish_ms = 0;
  std::uint64_t flush_calls = 0;  // flushes to the disk asked for (platform/flush_count.h)
  double total_ms() const { return plan_ms + download_ms + assemble_ms + flush_ms + move_ms + finish_ms; }
};

// The INFO line that ends a successful run: "stage times: plan {} ms, download {} ms,
// assemble {} ms, flush {} ms, move {} ms, finish {} ms, total {} ms; {} flush calls",
// times with one decimal.
std::string stage_times_summary(const StageTimes& times);

// Runs on the calling thread (download workers aside). `installed` is the installed
// manifest from installed.json, if any. `times`, when given, receives the stage times
// (of the steps that ran, also when the run fails). Errors: those of the stages.
[[nodiscard]] Result<void> run_update(const format::Manifest& target, const std::filesystem::path& install_dir,
                                      const format::Manifest* installed, NodeSet& nodes,
                                      const DownloadOptions& download, const RunOptions& run,
                                      StageTimes* times = nullptr);

// The stages after Preparing's start, shared by the update run and repair: takes the work folder (work_folder.h), removes
// what an earlier run left in the staging tree and the backup ("clear {}: {}" when
// that fails), opens the chunk store, plans against `installed` (none: every file on disk is hashed again),
// logs the plan line, then reports and runs Downloading, Assembling, Applying (deleting
// `delete_paths` when given, else the plan's stale paths) and Finishing, and writes
// the registry values. Errors: those of the stages.
[[nodiscard]] Result<void> run_update_stages(const format::Manifest& target, const std::filesystem::path& install_dir,
                                             const format::Manifest* installed,
                                             const std::vector<std::string>* delete_paths, NodeSet& nodes,
                                             const DownloadOptions& download,
                                             const std::function<void(UpdateStage)>& on_stage);

}  // namespace upd::engine
