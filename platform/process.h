// The running process and its children.
#pragma once

#include <filesystem>

#include "platform/result.h"

namespace upd::platform {

// Full path of the running executable (/proc/self/exe on Linux,
// GetModuleFileNameW on Windows).
[[nodiscard]] Result<std::filesystem::path> current_executable_path();

}  // namespace upd::platform
