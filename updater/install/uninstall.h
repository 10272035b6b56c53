// Removing an installation from the window: its shortcuts, its registry key,
// optionally the user's data and settings, the updater itself when it lives inside
// the installation, and the installation folder.
//
// Runs on the window's worker thread. Changes the process's current folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "format/records.h"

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

// Whether a fresh install may go into `dir`: an absent or empty folder, one that holds
// only the work folder (an install that did not finish), or an installation. A folder
// holding anything else is refused: quolaTalk's files would mix with files an
// uninstall could not tell from its own. Error: "refusing to install into {dir}: it
// holds other files ({up to three names}[ and {n} more]) and no quolaTalk installation".
[[nodiscard]] Result<void> check_install_target(const std::filesystem::path& dir);

// What is left in `install_dir` that the installation does not own, as sorted relative
// paths: inside the folders of `installed`'s files each entry, elsewhere each entry as
// a whole (another program's folder is one entry). Links are not entered. Empty when
// the folder is gone.
std::vector<std::string> files_left_after_removal(const std::filesystem::path& install_dir,
                                                  const format::Manifest* installed);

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
//   5. what the installation owns: its work folder and the files of its installed
//      manifest (never through a folder that is a link), then its folders left
//      empty and the install folder itself when empty; without an installed
//      manifest only the application's executable and the work folder. Whatever
//      else stays: WARN "uninstall: left {path} (not part of quolaTalk)" for each
//      (files_left_after_removal), INFO "uninstall complete; {n} entr(y|ies) left in
//      {dir}" and WindowError::FilesLeft reported; with nothing left INFO "uninstall
//      complete; exiting (self-delete on exit)" and the window asked to quit.
// A failure logs ERROR "uninstall failed: {}" and reports it to the window, which
// stays on its error screen; whatever was removed before stays removed.
void uninstall(const WindowLink& window, const std::filesystem::path& install_dir, bool delete_data,
               const ElevationSystem& system = system_elevation());

}  // namespace upd::engine
