// The update work folder ".quola-update" of an installation, held by one update at a
// time. Every update of an installation (an update run, a repair, the updater's own
// replacement) holds it from its first write below the folder to its end, whatever
// user runs it: the updater's single-instance lock is per user, and an elevated copy
// does not take that one.
//
// Thread-safety: a WorkFolder belongs to the thread that took it.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/folder_lock.h"
#include "platform/result.h"

namespace upd::engine {

class WorkFolder {
 public:
  explicit WorkFolder(platform::FolderLock lock) : lock_(std::move(lock)) {}

 private:
  platform::FolderLock lock_;  // released when the WorkFolder goes
};

// Creates the work folder of `install_dir` when absent and locks it. The folder is
// opened without following a link: a link, or a folder of another user than this
// process's or the installation's owner, is refused, and so are the folders the
// update works in below it (staging, staging/tree, staging/chunks, staging/patches,
// backup, old) when one of them is a link or another entry that is neither a folder
// nor a file (a file there is the update's to clear): nothing is written, moved or
// removed through them.
// Errors: "another update of {install_dir} is running", "work folder refused: {cause}",
// "create dir {}: {}".
[[nodiscard]] Result<WorkFolder> take_work_folder(const std::filesystem::path& install_dir);

}  // namespace upd::engine
