// The desktop's folder dialog is the toolkit's (the window's markup); window managers
// draw their own shadows.
#include "platform/native_window.h"

namespace upd::platform {

bool has_system_folder_dialog() { return false; }

Result<std::optional<std::filesystem::path>> choose_folder(const std::filesystem::path&, NativeWindow,
                                                           const std::string&) {
  return fail("folder dialog: the system has none here; the window shows its own");
}

void add_frame_shadow(NativeWindow) {}

}  // namespace upd::platform
