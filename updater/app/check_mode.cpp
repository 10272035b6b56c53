// --check: tells whether the channel has a newer build than the installation.
#include <fmt/format.h>

#include "platform/console.h"
#include "updater/app/cli_context.h"
#include "updater/base/exit_codes.h"
#include "updater/base/rollout_draw.h"
#include "updater/install/installed_state.h"
#include "updater/app/machine_output.h"
#include "updater/app/modes.h"
#include "updater/pipeline/update_check.h"

namespace upd::engine {
namespace {

CheckReport report_of(const CheckOutcome& outcome, const std::optional<format::Manifest>& installed) {
  CheckReport report;
  if (installed) report.installed = installed->build;
  // `latest` means no update: it is true for both NoReleases and UpToDate. Build, version and
  // critical are set only when the outcome has a latest release.
  report.latest = outcome.kind != CheckOutcome::Kind::UpdateAvailable;
  if (const auto* latest = outcome.latest()) {
    report.build = latest->build;
    report.version = latest->version;
    report.critical = outcome.critical;
  }
  report.download_estimate = outcome.download_estimate;
  return report;
}

std::string text_of(const CheckOutcome& outcome, const std::string& channel) {
  switch (outcome.kind) {
    case CheckOutcome::Kind::NoReleases:
      return fmt::format("no releases in channel {}\n", channel);
    case CheckOutcome::Kind::UpToDate:
      return fmt::format("up to date (build {})\n", outcome.installed_build);
    case CheckOutcome::Kind::UpdateAvailable:
      break;
  }
  // Only UpdateAvailable gets here. The estimate is divided by 1,000,000 to one decimal, so
  // 12,345,678 bytes prints "~12.3 MB".
  const auto* latest = outcome.latest();
  return fmt::format("update available: build {} ({}), download ~{:.1f} MB{}\n", latest->build, latest->version,
                     static_cast<double>(outcome.download_estimate) / 1'000'000.0,
                     outcome.critical ? " [critical]" : "");
}

}  // namespace

Result<int> run_check_mode(const Flags& flags) {
  UPD_TRY_ASSIGN(auto context, cli_mode_context(flags));
  const auto installed = read_installed_state(context.install_dir);
  // The draw is passed unevaluated; check_for_update decides whether it needs it.
  const RolloutDraw draw = [&context] { return installation_rollout_draw(context.config.rollout_draw); };
  UPD_TRY_ASSIGN(auto outcome, check_for_update(*context.nodes, context.channel, context.platform,
                                                context.trust.keys, context.install_dir,
                                                installed ? &*installed : nullptr, draw));
  if (flags.json) {
    UPD_TRY_ASSIGN(std::string line, check_report_line(report_of(outcome, installed)));
    platform::write_stdout(line);
  } else {
    platform::write_stdout(text_of(outcome, context.channel));
  }
  // The distinct exit code lets a script detect an available update without parsing the output.
  return outcome.kind == CheckOutcome::Kind::UpdateAvailable ? kExitUpdateAvailable : kExitSuccess;
}

}  // namespace upd::engine
