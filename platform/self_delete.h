// Deleting the running executable's file once the process has ended (the uninstaller
// removes itself this way).
//
// POSIX: the file is unlinked at once; the running image keeps its inode until the
// process exits, so this is the same as deleting it afterwards. Windows cannot delete
// an image in use: the file is renamed aside and a helper deletes it after exit.
#pragma once

#include <filesystem>

#include "platform/result.h"

namespace upd::platform {

// Arranges for `executable` (normally the running program) to be gone after this
// process exits. An absent file is not an error. Error: the system text.
[[nodiscard]] Result<void> delete_executable_after_exit(const std::filesystem::path& executable);

}  // namespace upd::platform
