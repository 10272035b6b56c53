// Not built for Windows yet: IShellLinkW with the application user model id, the
// Start Menu's Programs folder below APPDATA and FOLDERID_Desktop belong here. Until
// then no shortcut folder is known, so none is created or removed.
#include "platform/shortcuts.h"

namespace upd::platform {

std::string shortcut_extension() { return ".lnk"; }

std::optional<std::filesystem::path> start_menu_dir() { return std::nullopt; }

std::optional<std::filesystem::path> desktop_dir() { return std::nullopt; }

Result<void> create_shortcut(const std::filesystem::path&, const ShortcutSpec&) {
  return fail("shortcuts are not built for Windows yet");
}

}  // namespace upd::platform
