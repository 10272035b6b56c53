// --splash-check: the chat application's silent check at its start. The updater
// checks without a window and reports event lines on stdout (machine_output.h);
// only an update worth offering opens the window, already on the update offer.
//
//   {"event":"checking"}
//   then one of {"event":"error",...} (exit 1), {"event":"no-update",...} (exit 0),
//   or {"event":"update-available",...}; after it, unless the build is silenced by
//   skipped_build (exit 0), the window phase: {"event":"window-shown"}, and later
//   {"event":"accepted"} or {"event":"skipped"} from the window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/result.h"
#include "updater/base/flags.h"
#include "updater/base/config.h"
#include "updater/net/nodes.h"
#include "updater/pipeline/update_check.h"

namespace upd::engine {

// What the silent phase found and hands to the window phase.
struct SplashOffer {
  std::uint32_t parent_pid = 0;
  std::string channel;
  std::string platform;
  std::vector<std::string> keys;
  Config config;
  std::optional<std::filesystem::path> install;  // the located installation, if any
  std::filesystem::path install_folder;          // the installation, else where one would go
  std::unique_ptr<NodeSet> nodes;                // in the order node selection chose
  CheckOutcome outcome;                          // Kind::UpdateAvailable
};

// The window phase: opens the window on the update offer (not full-window), emits
// "window-shown" just before its event loop, "accepted" / "skipped" from the window,
// and returns the window's exit code. Empty in a build without the window.
using SplashWindow = std::function<Result<int>(const Flags& flags, SplashOffer offer)>;

// The whole splash check after the instance lock has been taken. Returns the exit
// code: 0 for nothing to install or a silenced build, 1 after an "error" event, else
// the window's. Errors (the entry reports them, no event): a context that cannot be
// built (trust, options), and, after "update-available", a window that cannot open
// or "the updater window is not available in this build".
[[nodiscard]] Result<int> run_splash_check(const Flags& flags, const SplashWindow& window);

}  // namespace upd::engine
