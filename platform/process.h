// The running process and its children.
#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/result.h"

namespace upd::platform {

// Full path of the running executable (/proc/self/exe on Linux,
// GetModuleFileNameW on Windows).
[[nodiscard]] Result<std::filesystem::path> current_executable_path();

// This process's id.
std::uint32_t current_process_id();

// Ends the process at once with `code` after flushing the C streams. No destructors
// or exit handlers run, so no other thread is pulled out from under its objects;
// files and locks are released by the system.
[[noreturn]] void exit_process(int code);

}  // namespace upd::platform
