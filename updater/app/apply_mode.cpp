// --apply: installs the channel's latest build.
#include <fmt/format.h>

#include "platform/console.h"
#include "updater/app/machine_output.h"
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
  // With --json, every outcome is one JSON line instead of the text.
  auto not_updated = [&](std::string_view text, std::optional<std::uint64_t> installed_build) -> Result<int> {
    if (!flags.json) {
      platform::write_stdout(text);
      return kExitSuccess;
    }
    ApplyReport report;
    report.installed = installed_build;
    UPD_TRY_ASSIGN(const std::string line, apply_report_line(report));
    platform::write_stdout(line);
    return kExitSuccess;
  };

  const auto installed = read_installed_state(context.install_dir);
  // With no installed state the build counts as 0, so any published build is newer.
  // installed_or_none still reports "none" rather than 0 in JSON.
  const std::uint64_t installed_build = installed ? installed->build : 0;
  const std::optional<std::uint64_t> installed_or_none =
      installed ? std::optional<std::uint64_t>(installed->build) : std::nullopt;
  UPD_TRY_ASSIGN(auto feed, fetch_feed(*context.nodes, context.channel, context.platform, context.trust.keys));
  if (!feed) {
    log_info("no releases in channel (feed absent)");
    return not_updated("no releases\n", installed_or_none);
  }
  if (!feed->latest) {
    log_info("no releases in channel");
    return not_updated("no releases\n", installed_or_none);
  }
  const auto& latest = *feed->latest;
  // `--force` skips this check and the rollout hold; for example, installed 12 and latest 12 stops
  // here unless forced.
  if (!force && latest.build <= installed_build) {
    log_info("already up to date");
    return not_updated("already up to date\n", installed_or_none);
  }
  // The draw is computed only when held_by_rollout calls it, from the configured rollout_draw.
  const RolloutDraw draw = [&context] { return installation_rollout_draw(context.config.rollout_draw); };
  if (!force && held_by_rollout(*feed, installed_build, draw)) {
    log_info(fmt::format("update build {} held back by its staged rollout to {}% of installations", latest.build,
                         *latest.rollout_percent));
    platform::write_stdout(fmt::format("already up to date (build {} is still rolling out to {}% of installations)\n",
                                       latest.build, *latest.rollout_percent));
    return kExitSuccess;
  }
  // The manifest is fetched and checked against the feed's entry before anything on disk changes.
  UPD_TRY_ASSIGN(auto manifest, fetch_manifest(*context.nodes, context.channel, latest, context.platform,
                                               context.trust.keys));
  UPD_TRY(check_manifest_installable(manifest, latest.manifest));

  // A newer updater in the release replaces this one first; the relaunched process
  // repeats the run and this one ends at once.
  UPD_TRY_ASSIGN(const SelfUpdate self_update, self_update_step(feed->updater.version, manifest, context.install_dir,
                                                                *context.nodes, process_arguments(), std::nullopt));
  // A handover ends the process here without returning; otherwise the update runs in this process.
  if (self_update == SelfUpdate::HandedOver) end_process_after_handover(0);

  DownloadOptions download;
  download.fail_after_chunks = fail_after;
  RunOptions run;
  // `--pid` becomes the process run_update waits on, and `--test-fail-after-chunks` reaches the
  // download unchanged.
  run.wait_pid = pid;
  StageTimes times;
  // A null installed pointer tells run_update there is no prior installation.
  UPD_TRY(run_update(manifest, context.install_dir, installed ? &*installed : nullptr, *context.nodes, download, run,
                     &times));
  // The JSON report carries the stage times that run_update filled in.
  if (flags.json) {
    ApplyReport report;
    report.updated = true;
    report.build = manifest.build;
    report.version = manifest.version;
    report.times = times;
    UPD_TRY_ASSIGN(const std::string line, apply_report_line(report));
    platform::write_stdout(line);
  } else {
    platform::write_stdout(fmt::format("updated to build {} ({})\n", manifest.build, manifest.version));
  }
  return kExitSuccess;
}

}  // namespace upd::engine
