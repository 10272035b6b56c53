// Opening a document, folder or URL with the program the user chose for it.
//
// POSIX: `xdg-open <text>`, started with an argument vector and not waited for (some
// desktops' xdg-open runs until the program it opened ends). From a process running
// as root for another user it runs as that user (platform/elevation.h).
// Windows: ShellExecuteW with the "open" verb and a normal window.
#pragma once

#include <string>

#include "platform/result.h"

namespace upd::platform {

// Error: the reason the opener could not be started ("xdg-open not found in PATH",
// a system text), or on Windows "ShellExecuteW returned <= 32".
[[nodiscard]] Result<void> shell_open(const std::string& text);

}  // namespace upd::platform
