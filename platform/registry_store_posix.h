// Where the POSIX stand-in for the per-user registry keeps its file (see
// platform/registry.h). Exposed for messages and tests; Windows has no such file.
#pragma once

#include <filesystem>

#include "platform/result.h"

namespace upd::platform {

// "$XDG_STATE_HOME/quolaTalk-registry/hkcu.json", else "$HOME/.local/state/...",
// else the same below the home directory of the user's passwd entry. Never a shared
// folder: without any of these it fails with "registry store location unknown: ...".
[[nodiscard]] Result<std::filesystem::path> registry_store_path();

}  // namespace upd::platform
