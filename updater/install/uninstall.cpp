#include "updater/install/uninstall.h"

#include <algorithm>
#include <optional>
#include <set>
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
#include "updater/install/installed_state.h"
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

// The folders below the installation that its files lie in ("a", "a/b" for "a/b/c").
std::set<std::string> owned_folders(const format::Manifest& manifest) {
  std::set<std::string> folders;
  for (const auto& file : manifest.files)
    for (auto slash = file.path.find('/'); slash != std::string::npos; slash = file.path.find('/', slash + 1))
      folders.insert(file.path.substr(0, slash));
  return folders;
}

// Removes what the installation owns: the files its manifest lists (never through a
// folder that is a link), then its folders left empty, deepest first, and the
// installation folder itself once empty. A locked file is retried; a failure ends it.
Result<void> remove_owned(const fs::path& install_dir, const format::Manifest& manifest) {
  for (const auto& file : manifest.files) {
    if (auto foreign = platform::first_foreign_folder(install_dir, file.path)) {
      log_warn(fmt::format("uninstall: not removing {}: {} is not a folder of the installation", file.path,
                           platform::path_text(*foreign)));
      continue;
    }
    const fs::path path = install_dir / platform::path_from_text(file.path);
    if (platform::entry_kind(path) == platform::EntryKind::Directory) continue;  // reported as left
    UPD_TRY(retry_while_locked(fmt::format("remove {}", platform::path_text(path)),
                               [&] { return platform::remove_file(path); }));
  }
  const auto folders = owned_folders(manifest);
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
    if (platform::first_foreign_folder(install_dir, *folder + "/x")) continue;
    warn_if_error(platform::remove_dir_if_empty(install_dir / platform::path_from_text(*folder)),
                  "remove emptied folder");
  }
  return platform::remove_dir_if_empty(install_dir);
}

// Every entry left in the installation folder that the installation does not own, as
// a relative path: inside its own folders each entry, elsewhere the entry as a whole
// (a folder of another program is one line, not one per file). Links are not entered.
void list_left(const fs::path& dir, const std::string& prefix, const std::set<std::string>& owned,
               std::vector<std::string>& left) {
  std::error_code ec;
  std::vector<std::pair<std::string, bool>> entries;  // name, a folder of ours to enter
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = platform::path_text(it->path().filename());
    const std::string rel = prefix.empty() ? name : prefix + "/" + name;
    std::error_code type_error;
    const bool folder = platform::listed_entry_type(*it, type_error) == fs::file_type::directory;
    entries.emplace_back(rel, folder && owned.count(rel) > 0);
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& [rel, enter] : entries) {
    if (enter)
      list_left(dir / platform::path_from_text(rel.substr(prefix.empty() ? 0 : prefix.size() + 1)), rel, owned, left);
    else
      left.push_back(rel);
  }
}

}  // namespace

Result<void> check_install_target(const fs::path& dir) {
  if (is_install_candidate(dir)) return {};
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = platform::path_text(it->path().filename());
    if (name != kWorkDirName) names.push_back(name);
  }
  // A folder that cannot be listed is left to the install itself to fail in (or to an
  // elevated copy, which checks again).
  if (names.empty()) return {};
  std::sort(names.begin(), names.end());
  std::string shown;
  for (std::size_t i = 0; i < names.size() && i < 3; ++i) shown += (i ? ", " : "") + names[i];
  if (names.size() > 3) shown += fmt::format(" and {} more", names.size() - 3);
  return fail(fmt::format("refusing to install into {}: it holds other files ({}) and no quolaTalk installation",
                          platform::path_text(dir), shown));
}

std::vector<std::string> files_left_after_removal(const fs::path& install_dir, const format::Manifest* installed) {
  std::vector<std::string> left;
  if (!platform::entry_exists(install_dir)) return left;
  list_left(install_dir, "", installed ? owned_folders(*installed) : std::set<std::string>{}, left);
  return left;
}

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
    case Elevation::Unavailable: return window.report_error(WindowError::NoConsentPrompt);
    case Elevation::Handled: return;
    case Elevation::Proceed: break;
  }
  window.show_busy(std::string(pick(texts::kRemoving)));

  // What the installation owns, read before anything goes.
  const std::optional<format::Manifest> installed = read_installed_state(install_dir);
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

  // 4. The installation: the files its manifest lists and its work folder, then its
  //    folders left empty. Anything else in the folder (another program, the user's
  //    own files) stays and is named. From here on the application is gone.
  log_info(fmt::format("uninstall: removing install tree {}", platform::path_text(install_dir)));
  if (auto removed = remove_dir_with_retry(update_work_dir(install_dir)); !removed) return failed(removed.error());
  if (installed) {
    if (auto removed = remove_owned(install_dir, *installed); !removed) return failed(removed.error());
  } else {
    log_warn("uninstall: no installed.json: only the application and the work folder are removed");
    const fs::path app = install_dir / kAppExeName;
    if (platform::entry_kind(app) != platform::EntryKind::Directory) {
      if (auto removed = retry_while_locked(fmt::format("remove {}", platform::path_text(app)),
                                            [&] { return platform::remove_file(app); });
          !removed)
        return failed(removed.error());
    }
    warn_if_error(platform::remove_dir_if_empty(install_dir), "remove install folder");
  }
  const auto left = files_left_after_removal(install_dir, installed ? &*installed : nullptr);
  for (const auto& entry : left) log_warn(fmt::format("uninstall: left {} (not part of quolaTalk)", entry));
  if (!left.empty()) {
    log_info(fmt::format("uninstall complete; {} entr{} left in {}", left.size(), left.size() == 1 ? "y" : "ies",
                         platform::path_text(install_dir)));
    return window.report_error(WindowError::FilesLeft);
  }

  log_info("uninstall complete; exiting (self-delete on exit)");
  window.quit();
}

}  // namespace upd::engine
