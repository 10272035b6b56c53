// The update decision: what the channel offers and whether the installation needs it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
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

  // The feed's latest release, when there is one.
  const format::FeedLatest* latest() const { return feed && feed->latest ? &*feed->latest : nullptr; }
};

// Fetches the feed; when its latest build is greater than the installed one, fetches
// and checks that build's manifest and plans the update against `install_dir` (logging
// the plan line). An installed build newer than the feed's is up to date: no downgrade
// is offered.
[[nodiscard]] Result<CheckOutcome> check_for_update(NodeSet& nodes, const std::string& channel,
                                                    const std::string& platform,
                                                    const std::vector<std::string>& keys,
                                                    const std::filesystem::path& install_dir,
                                                    const format::Manifest* installed);

}  // namespace upd::engine
