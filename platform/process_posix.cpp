#include "platform/process.h"

#include <system_error>

#include "platform/system_error.h"

namespace upd::platform {

Result<std::filesystem::path> current_executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail_os("read /proc/self/exe", ec.value());
  return path;
}

}  // namespace upd::platform
