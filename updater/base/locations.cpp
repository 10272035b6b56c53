/*
 * Builds the updater's paths from two roots: the user's AppData folder for per-user files and the
 * install directory for the work tree. The Result-returning helpers chain through map, so a
 * missing AppData fails each of them with the same error. The install-dir helpers are plain joins
 * that never touch the disk. comparable_path normalises paths so that is_inside_dir can compare
 * them component by component.
 */
#include "updater/base/locations.h"

#include <algorithm>

#include "platform/known_folders.h"
#include "platform/process.h"

namespace upd::engine {

Result<fs::path> user_data_dir() {
  UPD_TRY_ASSIGN(auto app_data, platform::known_folder(platform::KnownFolder::AppData));
  return app_data / "quolaTalk";
}

Result<fs::path> updater_dir() { return user_data_dir().map([](const fs::path& p) { return p / "updater"; }); }
Result<fs::path> config_path() { return updater_dir().map([](const fs::path& p) { return p / "config.json"; }); }
Result<fs::path> log_dir() { return updater_dir().map([](const fs::path& p) { return p / "logs"; }); }
Result<fs::path> app_settings_path() {
  return user_data_dir().map([](const fs::path& p) { return p / "settings.json"; });
}

fs::path comparable_path(const fs::path& path) {
  std::error_code ec;
  // Links are resolved for the part of the path that exists. On error, the fallback only makes the
  // path absolute and removes dots, without resolving links.
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) resolved = fs::absolute(path, ec).lexically_normal();
  // A trailing separator leaves an empty last component, and parent_path drops it: "C:/a/b/"
  // becomes "C:/a/b".
  if (!resolved.empty() && !resolved.has_filename()) resolved = resolved.parent_path();
  return resolved;
}

bool is_inside_dir(const fs::path& inner_path, const fs::path& dir) {
  const fs::path inner = comparable_path(inner_path);
  const fs::path outer = comparable_path(dir);
  // With an empty range, mismatch would return outer.end() and match every path.
  if (outer.empty()) return false;
  // Whole components are compared, so "C:/ab" is not inside "C:/a". An inner path shorter than dir
  // stops before outer.end() and gives false.
  return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

bool is_inside_dir(const fs::path& dir) {
  auto exe = platform::current_executable_path();
  // The executable's folder is tested, not the file itself.
  return exe && is_inside_dir(exe->parent_path(), dir);
}

fs::path update_work_dir(const fs::path& install_dir) { return install_dir / kWorkDirName; }
fs::path installed_state_path(const fs::path& install_dir) { return update_work_dir(install_dir) / "installed.json"; }

fs::path staging_dir(const fs::path& install_dir) { return update_work_dir(install_dir) / "staging"; }
fs::path staging_tree_dir(const fs::path& install_dir) { return staging_dir(install_dir) / "tree"; }
fs::path chunk_store_dir(const fs::path& install_dir) { return staging_dir(install_dir) / "chunks"; }
fs::path patch_store_dir(const fs::path& install_dir) { return staging_dir(install_dir) / "patches"; }
fs::path backup_dir(const fs::path& install_dir) { return update_work_dir(install_dir) / "backup"; }
fs::path old_dir(const fs::path& install_dir) { return update_work_dir(install_dir) / "old"; }
fs::path staged_updater_path(const fs::path& install_dir) {
  return staging_dir(install_dir) / "quolatalk-updater.new";
}

Result<fs::path> locate_running_executable(std::string_view context) {
  auto exe = platform::current_executable_path();
  // Prefixes the cause with the caller's context.
  if (!exe) return fail_with_context(std::string(context), std::move(exe.error()));
  return exe;
}

}  // namespace upd::engine
