// The application's shortcuts (an entry in the desktop's application menu and an
// icon on the desktop) and starting the application.
//
// Runs on the window's worker thread.
#pragma once

#include <filesystem>
#include <optional>

#include "updater/install/window_link.h"

namespace upd::engine {

inline constexpr const char* kShortcutName = "quolaTalk";
inline constexpr const char* kAppUserModelId = "com.quolatalk.desktop";
inline constexpr const char* kAppIconName = "quolatalk.png";  // in the install folder

// The two shortcut files, each nothing when its folder cannot be determined.
std::optional<std::filesystem::path> start_menu_shortcut_path();
std::optional<std::filesystem::path> desktop_shortcut_path();

// Creates the Start Menu shortcut (when `start_menu`) and then the Desktop one (when
// `desktop`) to the application in `install_dir`, overwriting existing ones; a
// shortcut whose folder is unknown is left out silently. Logs INFO "shortcut
// created: {}" or WARN "shortcut {} failed: {}" for each; never fails.
void create_chosen_shortcuts(const std::filesystem::path& install_dir, bool start_menu, bool desktop);

// Starts the application in `install_dir` (no arguments, in that folder). An
// elevated updater starts it with the desktop user's rights, never its own.
// Logs INFO "launched {exe} (elevated={true|false})" or ERROR "launch {exe} failed:
// {}", then asks the window to quit in either case: a failure shows nowhere but the
// log and does not change the exit code.
void launch_app(const WindowLink& window, const std::filesystem::path& install_dir);

}  // namespace upd::engine
