// The update decision: what the channel offers and whether the installation needs it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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
  // UpToDate only: the latest build is newer than the installed one, but its staged
  // rollout does not reach this installation yet.
  bool held_by_rollout = false;

  // The feed's latest release, when there is one.
  const format::FeedLatest* latest() const { return feed && feed->latest ? &*feed->latest : nullptr; }
};

// Whether an update to the feed's latest build is critical for an installation of
// `installed_build`: the build says so, or the installed build is below the feed's
// `critical_since`.
bool is_critical_update(const format::Feed& feed, std::uint64_t installed_build);

// Gives this installation's rollout number (0 to 9999; rollout_draw.h). Called only
// when a staged rollout has to decide, at most once per decision.
using RolloutDraw = std::function<std::uint32_t()>;

// Whether the staged rollout of the feed's latest build holds the update back from an
// installation of `installed_build`. Never when the feed sets no rollout_percent,
// when nothing is installed (a fresh install takes the latest build), or when the
// update is critical (is_critical_update); otherwise when the installation's number
// is not below rollout_percent × 100, so 0% holds back every installation and 100%
// none. `draw` is asked only when the number decides.
bool held_by_rollout(const format::Feed& feed, std::uint64_t installed_build, const RolloutDraw& draw);

// Refuses a manifest that could not be installed without breaking the installation:
// one that lists no quolatalk.exe at the top would leave a folder that no later run
// recognises as an installation. Error: "{name}: lists no quolatalk.exe; installing
// it would leave a folder that no later run can find". Every mode checks a fetched
// manifest with it before anything changes.
[[nodiscard]] Result<void> check_manifest_installable(const format::Manifest& manifest, std::string_view name);

// Fetches the feed; when its latest build is greater than the installed one and its
// staged rollout does not hold it back (held_by_rollout, logged at INFO as "update
// build {} held back by its staged rollout to {}% of installations"), fetches
// and checks that build's manifest (check_manifest_installable included) and plans the update against `install_dir` (logging
// the plan line). An installed build newer than the feed's is up to date: no downgrade
// is offered.
[[nodiscard]] Result<CheckOutcome> check_for_update(NodeSet& nodes, const std::string& channel,
                                                    const std::string& platform,
                                                    const std::vector<std::string>& keys,
                                                    const std::filesystem::path& install_dir,
                                                    const format::Manifest* installed, const RolloutDraw& draw);

}  // namespace upd::engine
