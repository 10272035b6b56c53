// The steps of the window's flows that go through elevation, shortcuts, launching,
// uninstall and the shell. This build has no implementation of them yet: each one
// that would have to do something fails with a message that says so, and the flows
// show or log that failure; none of them pretends to have succeeded.
#pragma once

#include <filesystem>
#include <string>

#include "platform/result.h"

namespace upd::ui {

enum class Elevation { Proceed, Handled, Declined };

// Whether the job may go on in this process for `dir`. Without elevation support
// the job always runs with the user's own rights: a folder the user cannot write
// fails in the run itself with the system's error.
Elevation ensure_elevated(const std::filesystem::path& dir);

// Creates the Start Menu and/or Desktop shortcut for the installation in `dir`.
// Nothing chosen: nothing to do. Error: "shortcuts are not available in this build".
[[nodiscard]] Result<void> create_chosen_shortcuts(const std::filesystem::path& dir, bool start_menu, bool desktop);

// Starts the installed application. Error: "launching quolaTalk is not available in this build".
[[nodiscard]] Result<void> launch_app(const std::filesystem::path& dir);

// Removes the installation. Error: "uninstall is not available in this build".
[[nodiscard]] Result<void> uninstall(const std::filesystem::path& dir, bool delete_data);

// Opens an address or a folder with the user's default program. Failures are logged
// as WARN "open {target}: {reason}"; nothing else happens.
void shell_open(const std::string& target);

}  // namespace upd::ui
