#include "updater/install/uninstall.h"

#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/registry.h"
#include "platform/self_delete.h"
#include "platform/shortcuts.h"
#include "updater/base/i18n_texts.h"
#include "updater/base/locations.h"
#include "updater/base/lock_retry.h"
#include "updater/base/log.h"
#include "updater/install/discovery.h"
#include "updater/install/shortcuts.h"

namespace upd::engine {

namespace fs = std::filesystem;

namespace {

// Folders that an uninstall must never remove, nor remove a folder that holds them.
std::vector<std::pair<std::string, fs::path>> protected_folders() {
  std::vector<std::pair<std::string, fs::path>> folders;
  auto add = [&](std::string name, const std::optional<fs::path>& path) {
    if (path && !path->empty()) folders.emplace_back(std::move(name), *path);
  };
  auto known = [](platform::KnownFolder folder) -> std::optional<fs::path> {
    auto path = platform::known_folder(folder);
    return path ? std::optional<fs::path>(*path) : std::nullopt;
  };
  if (auto home = platform::get_env("HOME"); home && !home->empty()) add("the home folder", fs::path(*home));
  if (auto data = user_data_dir()) add("the user data folder", *data);
  add("the configuration folder", known(platform::KnownFolder::AppData));
  add("the data folder", known(platform::KnownFolder::LocalAppData));
  add("the programs folder", known(platform::KnownFolder::ProgramFiles));
  add("the application menu folder", platform::start_menu_dir());
  add("the desktop folder", platform::desktop_dir());
  add("the temporary folder", platform::temp_dir());
  return folders;
}

}  // namespace

Result<void> check_removable_install(const fs::path& dir) {
  const std::string text = platform::path_text(dir);
  auto refuse = [&](const std::string& reason) { return fail(fmt::format("refusing to remove {}: {}", text, reason)); };
  if (dir.empty()) return refuse("empty path");
  const fs::path real = comparable_path(dir);
  if (real == real.root_path()) return refuse("it is the root of a file system");
  for (const auto& [name, folder] : protected_folders()) {
    if (is_inside_dir(folder, real)) {
      const bool same = comparable_path(folder) == real;
      return refuse(fmt::format("it {} {} ({})", same ? "is" : "holds", name, platform::path_text(folder)));
    }
  }
  if (is_source_tree(dir)) return refuse("it is the quolaTalk source tree");
  if (!is_install_candidate(dir))
    return refuse(fmt::format("no quolaTalk installation there (no {})", kAppExeName));
  return {};
}

Result<void> remove_dir_with_retry(const fs::path& path) {
  if (!platform::entry_exists(path)) return {};
  return retry_while_locked(fmt::format("remove {}", platform::path_text(path)), [&]() -> Result<void> {
    auto removed = platform::remove_tree(path);
    if (!removed && !platform::entry_exists(path)) return {};
    return removed;
  });
}

void uninstall(const WindowLink& window, const fs::path& install_dir, bool delete_data,
               const ElevationSystem& system) {
  auto failed = [&](const Error& error) {
    log_error(fmt::format("uninstall failed: {}", error.message));
    window.report_failure(error);
  };
  if (auto removable = check_removable_install(install_dir); !removable) return failed(removable.error());

  switch (ensure_elevated(window, install_dir, system)) {
    case Elevation::Declined: return window.report_error(WindowError::RemoveNeedsAdmin);
    case Elevation::Handled: return;
    case Elevation::Proceed: break;
  }
  window.show_busy(std::string(pick(texts::kRemoving)));

  std::optional<fs::path> data_dir;
  if (delete_data) {
    if (auto dir = user_data_dir()) data_dir = *dir;
  }
  const bool updater_inside = is_inside_dir(install_dir);
  std::error_code ignored;
  fs::current_path(platform::temp_dir(), ignored);

  // 1. Shortcuts and the registry key: they cannot fail the uninstall.
  for (const auto& link : {start_menu_shortcut_path(), desktop_shortcut_path()}) {
    if (!link) continue;
    (void)platform::remove_file(*link);
    log_info(fmt::format("uninstall: removed shortcut {}", platform::path_text(*link)));
  }
  (void)platform::registry_delete_tree(kRegistryKey);
  log_info(fmt::format("uninstall: removed HKCU\\{}", kRegistryKey));

  // 2. The user's data before the installation: a failure here leaves the
  //    application installed and startable.
  if (data_dir) {
    log_info(fmt::format("uninstall: removing user data {}", platform::path_text(*data_dir)));
    if (auto removed = remove_dir_with_retry(*data_dir); !removed) return failed(removed.error());
  }

  // 3. The running updater, so that the folder is free of it when it is removed.
  if (updater_inside) {
    auto exe = locate_running_executable("schedule self-delete");
    if (!exe) return failed(exe.error());
    if (auto scheduled = platform::delete_executable_after_exit(*exe); !scheduled)
      return failed(Error{"schedule self-delete: " + scheduled.error().message, scheduled.error().os_code});
    log_info("uninstall: self-delete scheduled (exe removed on exit)");
  }

  // 4. The installation. From here on the application is gone.
  log_info(fmt::format("uninstall: removing install tree {}", platform::path_text(install_dir)));
  if (auto removed = remove_dir_with_retry(install_dir); !removed) return failed(removed.error());

  log_info("uninstall complete; exiting (self-delete on exit)");
  window.quit();
}

}  // namespace upd::engine
