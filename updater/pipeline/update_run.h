// One whole update run, the same for --apply and the window: wait for the
// application, plan, download, assemble, apply, finish. Stages are reported forward
// through RunOptions::on_stage; a failed run stops in the stage that failed, and
// nothing in the installation changes before the Applying stage.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "format/records.h"
#include "platform/result.h"
#include "updater/net/nodes.h"
#include "updater/pipeline/plan.h"

namespace upd::engine {

// Runs on the calling thread (download workers aside). `installed` is the installed
// manifest from installed.json, if any. Errors: those of the stages.
[[nodiscard]] Result<void> run_update(const format::Manifest& target, const std::filesystem::path& install_dir,
                                      const format::Manifest* installed, NodeSet& nodes,
                                      const DownloadOptions& download, const RunOptions& run);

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
