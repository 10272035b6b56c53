// Replacing the running executable's file while the process keeps running.
//
// POSIX: the new program is copied beside the running one ("<exe>.new"), flushed,
// made executable and renamed over the running file. The running image keeps its
// inode; the path then names the new program. Windows renames the running file
// aside first, since an image in use cannot be overwritten.
#pragma once

#include <filesystem>

#include "platform/result.h"

namespace upd::platform {

// Replaces the file at `target` (normally the running executable) with a copy of
// `new_file`. Errors carry the bare system text with os_code set, behind a context
// naming the failing step ("write {}", "rename {} -> {}", ...). On failure nothing
// is left beside `target`.
[[nodiscard]] Result<void> replace_executable(const std::filesystem::path& target,
                                              const std::filesystem::path& new_file);

}  // namespace upd::platform
