// The running process and its children.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace upd::platform {

// Full path of the running executable (/proc/self/exe on Linux,
// GetModuleFileNameW on Windows).
[[nodiscard]] Result<std::filesystem::path> current_executable_path();

// The arguments the process was started with, after the program name, in UTF-8.
// POSIX: `argv` as it is. Windows: the process's wide command line (GetCommandLineW,
// split by CommandLineToArgvW), since `argv` holds them in the ANSI code page, which
// cannot carry every folder name.
std::vector<std::string> program_arguments(int argc, char** argv);

// This process's id.
std::uint32_t current_process_id();

// Ends the process at once with `code` after flushing the C streams. No destructors
// or exit handlers run, so no other thread is pulled out from under its objects;
// files and locks are released by the system.
[[noreturn]] void exit_process(int code);

}  // namespace upd::platform
