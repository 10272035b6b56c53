/*
 * Runs the splash check in two phases. splash_context builds a SplashOffer from the flags and
 * configuration; probe orders the nodes and decides whether an update is available;
 * run_splash_check turns the outcome into event lines. Only an available update that is critical
 * or not covered by skipped_build reaches the window callback, which takes the offer by move. A
 * probe failure becomes an "error" event with kExitFatal; a context failure returns as an error
 * with no event.
 */
#include "updater/app/splash_check.h"

#include <fmt/format.h>

#include "format/node_files.h"
#include "format/trust.h"
#include "platform/files.h"
#include "updater/app/machine_output.h"
#include "updater/base/exit_codes.h"
#include "updater/base/locations.h"
#include "updater/base/log.h"
#include "updater/base/rollout_draw.h"
#include "updater/install/discovery.h"
#include "updater/install/installed_state.h"

namespace upd::engine {
namespace {

// The state the check runs with: command line first, then the configuration.
Result<SplashOffer> splash_context(const Flags& flags) {
  SplashOffer offer;
  // Dereferenced without a check, so the flags must already hold parent_pid.
  offer.parent_pid = *flags.parent_pid;
  if (auto path = config_path()) {
    auto loaded = load_config(*path);
    if (loaded.warning) log_warn(*loaded.warning);
    offer.config = std::move(loaded.config);
  }
  UPD_TRY_ASSIGN(const format::TrustConfig trust, format::resolve_trust(flags.base_url, flags.pubkeys));
  offer.keys = trust.keys;
  offer.channel = flags.channel.value_or(offer.config.channel);
  offer.platform = flags.platform.value_or(format::kDefaultPlatform);
  offer.install = locate_install(offer.config, flags.target);
  // The folder falls back from the located installation to --target and then to the default
  // directory, so the check has a path even when nothing is installed.
  offer.install_folder = offer.install ? *offer.install
                         : flags.target ? std::filesystem::path(*flags.target)
                                        : default_install_dir();
  log_info(fmt::format("mode=SplashCheck channel={} platform={} install={} parent_pid={}", offer.channel,
                       offer.platform, offer.install ? platform::path_text(*offer.install) : "(none)",
                       offer.parent_pid));
  offer.nodes = std::make_unique<NodeSet>(trust.nodes);
  return offer;
}

// Node order and the update decision; every failure here is reported as an event.
Result<void> probe(SplashOffer& offer) {
  // With fewer than two nodes there is nothing to order, so select_nodes is skipped.
  if (offer.nodes->nodes().size() >= 2) {
    UPD_TRY_ASSIGN(auto ordered, select_nodes(offer.nodes->nodes(), offer.channel, offer.platform));
    offer.nodes = std::make_unique<NodeSet>(std::move(ordered));
  }
  const auto installed = offer.install ? read_installed_state(*offer.install) : std::nullopt;
  // The draw is a callable, so the rollout value is computed only when check_for_update calls it.
  const RolloutDraw draw = [&offer] { return installation_rollout_draw(offer.config.rollout_draw); };
  UPD_TRY_ASSIGN(offer.outcome, check_for_update(*offer.nodes, offer.channel, offer.platform, offer.keys,
                                                 offer.install_folder, installed ? &*installed : nullptr, draw));
  return {};
}

}  // namespace

Result<int> run_splash_check(const Flags& flags, const SplashWindow& window) {
  emit_event({.kind = MachineEventKind::Checking});
  UPD_TRY_ASSIGN(SplashOffer offer, splash_context(flags));

  if (auto probed = probe(offer); !probed) {
    log_error(fmt::format("splash-check probe failed: {}", probed.error().message));
    emit_event({.kind = MachineEventKind::Error, .message = probed.error().message});
    return kExitFatal;
  }

  const CheckOutcome& outcome = offer.outcome;
  if (outcome.kind != CheckOutcome::Kind::UpdateAvailable) {
    MachineEvent event{.kind = MachineEventKind::NoUpdate};
    if (offer.install)
      if (auto installed = read_installed_state(*offer.install)) event.installed = installed->build;
    emit_event(event);
    return kExitSuccess;
  }

  const format::FeedLatest& latest = *outcome.latest();
  emit_event({.kind = MachineEventKind::UpdateAvailable,
              .build = latest.build,
              .version = latest.version,
              .download = outcome.download_estimate,
              .critical = outcome.critical});
  const auto skipped = offer.config.skipped_build;
  // A critical update ignores skipped_build. Otherwise a skipped build at or above the latest
  // silences it: a skipped 120 with a latest of 120 or 119 returns 0 without a window.
  if (!outcome.critical && skipped && *skipped >= latest.build) {
    log_info(fmt::format("update build {} silenced by skipped_build; no window", latest.build));
    return kExitSuccess;
  }
  if (!window) return fail("the updater window is not available in this build");
  // A window that cannot open (no display) still leaves the caller an answer.
  auto shown = window(flags, std::move(offer));
  // The error event goes out before the error is returned, so the parent still reads an answer on
  // stdout.
  if (!shown) emit_event({.kind = MachineEventKind::Error, .message = shown.error().message});
  return shown;
}

}  // namespace upd::engine
