// Files that hold secrets (the release tool's signing key).
//
// POSIX: created with mode 0600 from the start, so the secret is never readable by
// others, not even for a moment. Windows: the file gets an ACL for the owner only.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace upd::platform {

// Creates `path` (which must not exist yet) readable and writable by its owner only,
// writes `bytes` and flushes them. An existing file is never overwritten: that fails
// with the system's "File exists" text.
[[nodiscard]] Result<void> create_private_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace upd::platform
