// --apply: installs the channel's latest build.
#include <fmt/format.h>

#include "platform/console.h"
#include "updater/app/cli_context.h"
#include "updater/app/entry.h"
#include "updater/base/exit_codes.h"
#include "updater/base/rollout_draw.h"
#include "updater/install/installed_state.h"
#include "updater/base/log.h"
#include "updater/app/modes.h"
#include "updater/net/release_fetch.h"
#include "updater/self/self_update.h"
#include "updater/pipeline/update_check.h"
#include "updater/pipeline/update_run.h"

namespace upd::engine {

Result<int> run_apply_mode(const Flags& flags) {
  UPD_TRY_ASSIGN(auto context, cli_mode_context(flags));
  const auto pid = flags.pid;
  const auto fail_after = flags.test_fail_after_chunks;
  const bool force = flags.force;

  const auto installed = read_installed_state(context.install_dir);
  const std::uint64_t installed_build = installed ? installed->build : 0;
  UPD_TRY_ASSIGN(auto feed, fetch_feed(*context.nodes, context.channel, context.platform, context.trust.keys));
  if (!feed) {
    log_info("no releases in channel (feed absent)");
    platform::write_stdout("no releases\n");
    return kExitSuccess;
  }
  if (!feed->latest) {
    log_info("no releases in channel");
    platform::write_stdout("no releases\n");
    return kExitSuccess;
  }
  const auto& latest = *feed->latest;
  if (!force && latest.build <= installed_build) {
    log_info("already up to date");
    platform::write_stdout("already up to date\n");
    return kExitSuccess;
  }
  const RolloutDraw draw = [&context] { return installation_rollout_draw(context.config.rollout_draw); };
  if (!force && held_by_rollout(*feed, installed_build, draw)) {
    log_info(fmt::format("update build {} held back by its staged rollout to {}% of installations", latest.build,
                         *latest.rollout_percent));
    platform::write_stdout(fmt::format("already up to date (build {} is still rolling out to {}% of installations)\n",
                                       latest.build, *latest.rollout_percent));
    return kExitSuccess;
  }
  UPD_TRY_ASSIGN(auto manifest, fetch_manifest(*context.nodes, context.channel, latest, context.platform,
                                               context.trust.keys));
  UPD_TRY(check_manifest_installable(manifest, latest.manifest));

  // A newer updater in the release replaces this one first; the relaunched process
  // repeats the run and this one ends at once.
  UPD_TRY_ASSIGN(const SelfUpdate self_update, self_update_step(feed->updater.version, manifest, context.install_dir,
                                                                *context.nodes, process_arguments(), std::nullopt));
  if (self_update == SelfUpdate::HandedOver) end_process_after_handover(0);

  DownloadOptions download;
  download.fail_after_chunks = fail_after;
  RunOptions run;
  run.wait_pid = pid;
  UPD_TRY(run_update(manifest, context.install_dir, installed ? &*installed : nullptr, *context.nodes, download, run));
  platform::write_stdout(fmt::format("updated to build {} ({})\n", manifest.build, manifest.version));
  return kExitSuccess;
}

}  // namespace upd::engine
