/*
 * Decides whether this installation should take the channel's latest build. check_for_update
 * fetches the feed and compares its latest build with the installed one. It lets the staged
 * rollout hold the update back, then fetches and checks the manifest and plans the update against
 * the install folder. Criticality both exempts a build from the rollout hold and is reported to
 * the caller.
 */
#include "updater/pipeline/update_check.h"

#include <algorithm>

#include <fmt/format.h>

#include "updater/base/config.h"
#include "updater/base/log.h"
#include "updater/net/release_fetch.h"

namespace upd::engine {

namespace {

// The application's executable, by which discovery recognises an installation.
constexpr std::string_view kAppExe = "quolatalk.exe";

}  // namespace

bool is_critical_update(const format::Feed& feed, std::uint64_t installed_build) {
  if (feed.latest && feed.latest->critical) return true;
  return feed.critical_since && installed_build < *feed.critical_since;
}

bool held_by_rollout(const format::Feed& feed, std::uint64_t installed_build, const RolloutDraw& draw) {
  if (!feed.latest || !feed.latest->rollout_percent || installed_build == 0) return false;
  if (is_critical_update(feed, installed_build)) return false;
  // The draw is asked for only here, after the cheaper checks. Example: with rollout_percent 25,
  // any draw at or above 25 × (kRolloutDraws / 100) holds the update back.
  return draw() >= *feed.latest->rollout_percent * (kRolloutDraws / 100);
}

Result<void> check_manifest_installable(const format::Manifest& manifest, std::string_view name) {
  const bool has_app = std::any_of(manifest.files.begin(), manifest.files.end(),
                                   [](const format::FileEntry& file) { return file.path == kAppExe; });
  if (!has_app)
    return fail(fmt::format("{}: lists no {}; installing it would leave a folder that no later run can find", name,
                            kAppExe));
  return {};
}

Result<CheckOutcome> check_for_update(NodeSet& nodes, const std::string& channel, const std::string& platform,
                                      const std::vector<std::string>& keys, const std::filesystem::path& install_dir,
                                      const format::Manifest* installed, const RolloutDraw& draw) {
  CheckOutcome outcome;
  // Nothing installed counts as build 0, so any released build is newer, and held_by_rollout never
  // holds back a fresh install.
  outcome.installed_build = installed ? installed->build : 0;
  UPD_TRY_ASSIGN(outcome.feed, fetch_feed(nodes, channel, platform, keys));
  const format::FeedLatest* latest = outcome.latest();
  // No feed, or a feed without a latest release, leaves kind at NoReleases.
  if (!latest) return outcome;
  if (latest->build <= outcome.installed_build) {
    outcome.kind = CheckOutcome::Kind::UpToDate;
    return outcome;
  }
  if (held_by_rollout(*outcome.feed, outcome.installed_build, draw)) {
    log_info(fmt::format("update build {} held back by its staged rollout to {}% of installations", latest->build,
                         *latest->rollout_percent));
    outcome.kind = CheckOutcome::Kind::UpToDate;
    outcome.held_by_rollout = true;
    return outcome;
  }
  UPD_TRY_ASSIGN(auto manifest, fetch_manifest(nodes, channel, *latest, platform, keys));
  UPD_TRY(check_manifest_installable(manifest, latest->manifest));
  // With a null store no chunk counts as cached, so the estimate may be larger than what a run
  // with the store fetches.
  UPD_TRY_ASSIGN(auto plan, plan_update(manifest.files, install_dir, installed, nullptr));
  log_info(plan_summary(plan));
  outcome.kind = CheckOutcome::Kind::UpdateAvailable;
  outcome.critical = is_critical_update(*outcome.feed, outcome.installed_build);
  outcome.download_estimate = plan.total_download_bytes();
  outcome.manifest = std::move(manifest);
  outcome.plan = std::move(plan);
  return outcome;
}

}  // namespace upd::engine
