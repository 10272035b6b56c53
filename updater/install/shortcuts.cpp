/*
 * Creates the application's Start menu and desktop shortcuts and starts the installed application.
 * Both shortcut paths come from shortcut_in, which joins the platform's folder with kShortcutName
 * and the platform's shortcut extension. When a folder is unknown, that shortcut is skipped
 * without a log line. create_chosen_shortcuts shares one ShortcutSpec across its links and logs
 * each outcome without stopping.
 */
#include "updater/install/shortcuts.h"

#include <fmt/format.h>

#include "platform/elevation.h"
#include "platform/files.h"
#include "platform/shortcuts.h"
#include "updater/base/log.h"
#include "updater/install/discovery.h"

namespace upd::engine {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> shortcut_in(const std::optional<fs::path>& dir) {
  if (!dir) return std::nullopt;
  return *dir / (std::string(kShortcutName) + platform::shortcut_extension());
}

}  // namespace

std::optional<fs::path> start_menu_shortcut_path() { return shortcut_in(platform::start_menu_dir()); }
std::optional<fs::path> desktop_shortcut_path() { return shortcut_in(platform::desktop_dir()); }

void create_chosen_shortcuts(const fs::path& install_dir, bool start_menu, bool desktop) {
  // on_desktop starts false and is set for each link in the loop below; every other field is the
  // same for both shortcuts.
  platform::ShortcutSpec spec{kShortcutName, install_dir / kAppExeName, install_dir, install_dir / kAppIconName,
                              kAppUserModelId, false};
  std::vector<std::pair<fs::path, bool>> links;  // path, on the desktop
  if (start_menu) {
    if (auto path = start_menu_shortcut_path()) links.emplace_back(*path, false);
  }
  if (desktop) {
    if (auto path = desktop_shortcut_path()) links.emplace_back(*path, true);
  }
  for (const auto& [link, on_desktop] : links) {
    spec.on_desktop = on_desktop;
    // A failed shortcut is logged at WARN and the next one is still tried.
    if (auto created = platform::create_shortcut(link, spec))
      log_info(fmt::format("shortcut created: {}", platform::path_text(link)));
    else
      log_warn(fmt::format("shortcut {} failed: {}", platform::path_text(link), created.error().message));
  }
}

void launch_app(const WindowLink& window, const fs::path& install_dir) {
  const fs::path exe = install_dir / kAppExeName;
  const std::string exe_text = platform::path_text(exe);
  // The application starts in the installation folder, and the window's elevated flag is passed on
  // and logged.
  if (auto started = platform::start_as_desktop_user(exe, {}, install_dir, window.elevated))
    log_info(fmt::format("launched {} (elevated={})", exe_text, window.elevated));
  else
    log_error(fmt::format("launch {} failed: {}", exe_text, started.error().message));
  // The window quits whether or not the launch succeeded; a failure leaves only the ERROR line.
  window.quit();
}

}  // namespace upd::engine
