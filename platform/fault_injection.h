// The test fault hook of platform/files.h as the file operations consult it (included
// only by the platform layer's own sources).
//
// Thread-safety: may be called from any thread, also while the hook is replaced.
#pragma once

#include <filesystem>
#include <string_view>

namespace upd::platform {

// The hook's answer for `operation` on `path`: 0 (no hook, or go on) or the system
// error code the operation is to fail with.
int injected_fault(std::string_view operation, const std::filesystem::path& path);

}  // namespace upd::platform
