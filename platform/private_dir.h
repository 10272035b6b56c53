// Folders that must stay this user's alone while they are used: a program is built in
// the temporary folder (on POSIX possibly the shared /tmp) and then run from there,
// so nobody else may be able to put or swap a file in it meanwhile.
//
// POSIX: created with mode 0700 and checked with lstat afterwards. Windows: created
// with an access list for the owner only.
#pragma once

#include <filesystem>

#include "platform/result.h"

namespace upd::platform {

// Creates `path` afresh as a folder that only this user can enter. A leftover at
// the path that belongs to this user (an earlier run's folder, a file, a link) is
// removed first; anything else there, or anything that appears there meanwhile,
// makes it fail with the system's "File exists" text, and so does finding anything
// but a private folder of this user at the path once it is made ("not a private
// directory of this user"). The parent folder must exist.
[[nodiscard]] Result<void> create_fresh_private_dir(const std::filesystem::path& path);

}  // namespace upd::platform
