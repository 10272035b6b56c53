// The update decision: what the channel offers and whether the installation needs it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/records.h"
#include "platform/result.h"
#include "updater/net/nodes.h"
#include "updater/pipeline/plan.h"

namespace upd::engine {

struct CheckOutcome {
  enum class Kind { NoReleases, UpToDate, UpdateAvailable };
  Kind kind = Kind::NoReleases;
  std::uint64_t installed_build = 0;       // 0 when nothing is installed
  std::optional<format::Feed> feed;        // absent when the node has no feed
  // UpdateAvailable only:
  std::optional<format::Manifest> manifest;
  std::optional<UpdatePlan> plan;          // made without a chunk store
  std::uint64_t download_estimate = 0;     // the plan's download bytes
  // UpdateAvailable: the latest build is critical, or the installed build is below
  // the feed's critical_since (a critical build was skipped by a later one).
  bool critical = false;

  // The feed's latest release, when there is one.
  const format::FeedLatest* latest() const { return feed && feed->latest ? &*feed->latest : nullptr; }
};

// Whether an update to the feed's latest build is critical for an installation of
// `installed_build`: the build says so, or the installed build is below the feed's
// `critical_since`.
bool is_critical_update(const format::Feed& feed, std::uint64_t installed_build);

// Refuses a manifest that could not be installed without breaking the installation:
// one that lists no quolatalk.exe at the top would leave a folder that no later run
// recognises as an installation. Error: "{name}: lists no quolatalk.exe; installing
// it would leave a folder that no later run can find". Every mode checks a fetched
// manifest with it before anything changes.
[[nodiscard]] Result<void> check_manifest_installable(const format::Manifest& manifest, std::string_view name);

// Fetches the feed; when its latest build is greater than the installed one, fetches
// and checks that build's manifest (check_manifest_installable included) and plans the update against `install_dir` (logging
// the plan line). An installed build newer than the feed's is up to date: no downgrade
// is offered.
[[nodiscard]] Result<CheckOutcome> check_for_update(NodeSet& nodes, const std::string& channel,
                                                    const std::string& platform,
                                                    const std::vector<std::string>& keys,
                                                    const std::filesystem::path& install_dir,
                                                    const format::Manifest* installed);

}  // namespace upd::engine
