// A copy of the updater started from outside an installation (a downloaded
// installer): it hands the run over to a newer installed updater, or, when nothing
// is installed, replaces itself with the newer updater of the channel's latest
// release. Neither ever fails the run: every problem is logged and the running copy
// carries on.
//
// Both run on the thread that starts the window (delegation) or boots it (self-update).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/base/config.h"
#include "updater/net/nodes.h"

namespace upd::engine {

// How long an installed updater may take to answer --version, and how often it is checked.
inline constexpr std::chrono::milliseconds kVersionProbeTimeout{3000};
inline constexpr std::chrono::milliseconds kVersionProbePoll{20};

enum class Delegation { RunAsIs, HandedOver };

// When the installation (find_install with `config` and `target`) holds an updater
// that answers --version with a version newer than kVersion, starts it with `args`
// plus --delegated and --self-updated and returns HandedOver: the caller then ends
// with exit code 0. Runs as is with --delegated among `args`, without an
// installation, or when this executable lies inside it.
[[nodiscard]] Delegation standalone_delegation(const Config& config, const std::optional<std::string>& target,
                                 const std::vector<std::string>& args);

// What the window's boot knows when no installation was found.
struct StandaloneBoot {
  NodeSet& nodes;
  std::string channel;
  std::string platform;
  std::vector<std::string> keys;   // trusted public keys
  std::vector<std::string> args;   // the process's own arguments
  // Shows a status line in the window (given "Updating the installer…"); may be empty.
  std::function<void(std::string_view)> show_status;
};

// When the channel's feed names an updater newer than kVersion, builds it in
// <temp>/quolatalk-updater-self-<pid>, replaces this executable with it and starts it
// with the arguments plus --delegated and --self-updated (or, when the replacement
// fails, starts the built copy in the temporary folder instead) and returns HandedOver:
// the caller then ends the process with exit code 0. Otherwise, and after any failure,
// returns RunAsIs so that the install screen is shown. Does nothing with
// --self-updated among the arguments.
[[nodiscard]] Delegation standalone_self_update(const StandaloneBoot& boot);

}  // namespace upd::engine
