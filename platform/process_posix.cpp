/*
 * Linux versions of the process queries: the executable path is the target of /proc/self/exe,
 * arguments are taken from argv as given.
 */
#include "platform/process.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/system_error.h"

namespace upd::platform {

Result<std::filesystem::path> current_executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail_os("read /proc/self/exe", ec.value());
  return path;
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  // argv[0] is skipped; with argc 0 the range is empty.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

void exit_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace upd::platform
