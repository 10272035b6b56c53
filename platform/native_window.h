// What the system adds to the updater's own window: its folder dialog, and the frame
// of a window that draws its own title bar.
//
// Windows: the shell's folder dialog (IFileOpenDialog with FOS_PICKFOLDERS), shown
// modally on the calling thread (a worker may call it) with COM initialised for the
// call; the frameless window gets the desktop's drop shadow through DWM.
// POSIX: the desktop's folder dialog belongs to the toolkit (the window's own
// markup), so there is no system dialog here; a frameless window is framed by the
// window manager as it sees fit, so there is nothing to add.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.h"

namespace upd::platform {

// A window of the system's (HWND on Windows); 0 for none.
using NativeWindow = std::uintptr_t;

// Whether choose_folder shows a dialog of the system's.
bool has_system_folder_dialog();

// Shows the system's folder dialog over `owner`, titled `title` (UTF-8), opened at
// `start` or, when it does not exist, at its nearest existing parent. Returns the
// chosen folder, or nullopt when the user cancelled. Blocks until the dialog closes.
// Error: the system text behind "folder dialog: ".
[[nodiscard]] Result<std::optional<std::filesystem::path>> choose_folder(const std::filesystem::path& start,
                                                                         NativeWindow owner,
                                                                         const std::string& title);

// Gives a window without the system's frame the system's drop shadow. Best effort:
// a system that cannot is no error.
void add_frame_shadow(NativeWindow window);

}  // namespace upd::platform
