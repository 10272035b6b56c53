#include "updater/base/locations.h"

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

fs::path update_work_dir(const fs::path& install_dir) { return install_dir / kWorkDirName; }
fs::path installed_state_path(const fs::path& install_dir) { return update_work_dir(install_dir) / "installed.json"; }

fs::path staging_dir(const fs::path& install_dir) { return update_work_dir(install_dir) / "staging"; }
fs::path staging_tree_dir(const fs::path& install_dir) { return staging_dir(install_dir) / "tree"; }
fs::path chunk_store_dir(const fs::path& install_dir) { return staging_dir(install_dir) / "chunks"; }
fs::path patch_store_dir(const fs::path& install_dir) { return staging_dir(install_dir) / "patches"; }
fs::path backup_dir(const fs::path& install_dir) { return update_work_dir(install_dir) / "backup"; }
fs::path staged_updater_path(const fs::path& install_dir) {
  return staging_dir(install_dir) / "quolatalk-updater.new";
}

Result<fs::path> locate_running_executable(std::string_view context) {
  auto exe = platform::current_executable_path();
  if (!exe) return fail_with_context(std::string(context), std::move(exe.error()));
  return exe;
}

}  // namespace upd::engine
