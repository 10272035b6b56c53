#include "updater/pipeline/update_check.h"

#include "updater/base/log.h"
#include "updater/net/release_fetch.h"

namespace upd::engine {

Result<CheckOutcome> check_for_update(NodeSet& nodes, const std::string& channel, const std::string& platform,
                                      const std::vector<std::string>& keys, const std::filesystem::path& install_dir,
                                      const format::Manifest* installed) {
  CheckOutcome outcome;
  outcome.installed_build = installed ? installed->build : 0;
  UPD_TRY_ASSIGN(outcome.feed, fetch_feed(nodes, channel, platform, keys));
  const format::FeedLatest* latest = outcome.latest();
  if (!latest) return outcome;
  if (latest->build <= outcome.installed_build) {
    outcome.kind = CheckOutcome::Kind::UpToDate;
    return outcome;
  }
  UPD_TRY_ASSIGN(auto manifest, fetch_manifest(nodes, channel, latest->manifest, latest->build, platform, keys));
  UPD_TRY_ASSIGN(auto plan, plan_update(manifest.files, install_dir, installed, nullptr));
  log_info(plan_summary(plan));
  outcome.kind = CheckOutcome::Kind::UpdateAvailable;
  outcome.download_estimate = plan.download_bytes;
  outcome.manifest = std::move(manifest);
  outcome.plan = std::move(plan);
  return outcome;
}

}  // namespace upd::engine
