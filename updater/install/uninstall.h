// Removing an installation from the window: its shortcuts, its registry key,
// optionally the user's data and settings, the updater itself when it lives inside
// the installation, and the installation folder.
//
// Runs on the window's worker thread. Changes the process's current folder.
#pragma once

#include <filesystem>

#include "platform/result.h"
#include "updater/install/elevation.h"
#include "updater/install/window_link.h"

namespace upd::engine {

// Whether `dir` may be removed as an installation: it must hold the application
// (discovery accepts it), and be none of: a file-system root, the user's home, a
// known folder (the user data and configuration folders, the data folder, the
// machine-wide programs folder, the application menu's and desktop folders), nor a
// folder that holds one of these. Error: "refusing to remove {dir}: {reason}".
[[nodiscard]] Result<void> check_removable_install(const std::filesystem::path& dir);

// Removes `path` with everything below it (links are removed, not followed). An
// absent path, or one that is gone after a failed attempt, is success. A locked
// failure is retried (updater/base/lock_retry.h) under the action "remove {path}".
[[nodiscard]] Result<void> remove_dir_with_retry(const std::filesystem::path& path);

// Removes the installation at `install_dir`, in this order (each step logged):
//   0. check_removable_install; then ensure_elevated for the folder: Declined
//      reports WindowError::RemoveNeedsAdmin, Handled stops;
//   1. the progress screen "Removing quolaTalk…"; the current folder becomes the
//      temporary folder, so that no handle of ours stays inside what is removed;
//   2. both shortcuts and the registry key (failures ignored);
//   3. with `delete_data`, the user data folder;
//   4. the running updater, when it lies inside `install_dir` (unlinked on POSIX,
//      where the running image keeps its inode; deleted after exit on Windows);
//   5. the install folder; then INFO "uninstall complete; exiting (self-delete on
//      exit)" and the window asked to quit.
// A failure logs ERROR "uninstall failed: {}" and reports it to the window, which
// stays on its error screen; whatever was removed before stays removed.
void uninstall(const WindowLink& window, const std::filesystem::path& install_dir, bool delete_data,
               const ElevationSystem& system = system_elevation());

}  // namespace upd::engine
