// Not built for Windows yet: TokenElevation, ShellExecuteExW with "runas" and the
// start through explorer.exe belong here. Until then nothing counts as elevated, an
// elevated start fails with a clear error (the window shows "Could not obtain
// administrator rights.") and so does starting a program as the desktop user.
#include "platform/elevation.h"

namespace upd::platform {

bool process_is_elevated() { return false; }

Result<ElevatedRun> run_elevated(const std::filesystem::path&, const std::vector<std::string>&) {
  return fail("elevation is not built for Windows yet");
}

std::vector<std::string> elevated_environment() { return {}; }

Result<void> start_as_desktop_user(const std::filesystem::path&, const std::vector<std::string>&,
                                   const std::filesystem::path&, bool) {
  return fail("starting a program is not built for Windows yet");
}

}  // namespace upd::platform
