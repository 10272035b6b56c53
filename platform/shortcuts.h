// Shortcuts to a program: an entry in the desktop's application menu and an icon on
// the desktop.
//
// POSIX: freedesktop desktop entries ("<name>.desktop"). The menu reads them from
// "$XDG_DATA_HOME/applications" (else "~/.local/share/applications"); the desktop
// folder is $XDG_DESKTOP_DIR when set (an elevated copy is handed the user's this
// way), else what `xdg-user-dir DESKTOP` prints, else "~/Desktop". A desktop icon is
// made executable and, where GNOME's file manager needs it, marked trusted through
// `gio set <file> metadata::trusted true` (best effort; skipped when running as root,
// whose marks would not be the user's).
// Windows: ".lnk" shell links made through IShellLinkW with the application user
// model id, in the Start Menu's Programs folder and on the Desktop.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.h"

namespace upd::platform {

// ".desktop" on POSIX, ".lnk" on Windows.
std::string shortcut_extension();

// The folder of the application menu's entries; nothing when it cannot be found.
std::optional<std::filesystem::path> start_menu_dir();

// The user's desktop folder; nothing when it cannot be found.
std::optional<std::filesystem::path> desktop_dir();

struct ShortcutSpec {
  std::string name;                  // shown under the icon
  std::filesystem::path target;      // the program
  std::filesystem::path working_dir;
  std::filesystem::path icon;
  std::string app_id;                // groups the running program's windows with the shortcut
  bool on_desktop = false;           // mark it as trusted where the desktop needs that
};

// Creates the shortcut at `link_path`, replacing any that is there (atomically on
// POSIX: a link at that place is replaced, never followed). Missing parent folders
// are created. Errors, each followed by ": " and the cause: "create dir {}" (the
// folder), "save {}" (the shortcut); and "shortcut {}: ... is not UTF-8" for a path
// that a desktop entry cannot hold.
[[nodiscard]] Result<void> create_shortcut(const std::filesystem::path& link_path, const ShortcutSpec& spec);

}  // namespace upd::platform
