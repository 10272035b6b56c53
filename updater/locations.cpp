/*
 * Builds every per-user path from one root, the AppData known folder joined with "quolaTalk", so a
 * failure to find that folder passes unchanged through updater_dir, config_path, log_dir and
 * app_settings_path; the work-folder paths depend on the install folder alone and cannot fail.
 */
#include "updater/locations.h"

#include "platform/known_folders.h"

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

}  // namespace upd::engine
