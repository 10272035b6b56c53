// Where the updater keeps its files.
//
//   user data dir   <APPDATA>/quolaTalk            (the chat application's; settings.json)
//   updater dir     <user data dir>/updater        config.json
//   log dir         <updater dir>/logs             updater.log, updater.prev.log
//   work dir        <install dir>/.quola-update    staging, backup, installed.json
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace upd::engine {

namespace fs = std::filesystem;

inline constexpr const char* kRegistryKey = "Software\\quolaTalk";
inline constexpr const char* kWorkDirName = ".quola-update";
// The name under which an open updater window can be called to the front by a second
// copy (platform/window_activation.h).
inline constexpr const char* kWindowActivationName = "quolatalk-updater-window";

// These fail with "APPDATA environment variable is not set".
[[nodiscard]] Result<fs::path> user_data_dir();
[[nodiscard]] Result<fs::path> updater_dir();
[[nodiscard]] Result<fs::path> config_path();
[[nodiscard]] Result<fs::path> log_dir();
[[nodiscard]] Result<fs::path> app_settings_path();

// The running executable's path. Error: "{context}: {cause}".
[[nodiscard]] Result<fs::path> locate_running_executable(std::string_view context);

// Absolute, normalised, and with links resolved as far as the path exists, so that
// a folder named through a link still matches the real path; "a/b/" is "a/b".
fs::path comparable_path(const fs::path& path);

// True when `inner` is `dir` or lies below it, compared component by component after
// comparable_path. Letter case counts.
bool is_inside_dir(const fs::path& inner, const fs::path& dir);
// The same for the directory of the running executable (false when it is unknown).
bool is_inside_dir(const fs::path& dir);

fs::path update_work_dir(const fs::path& install_dir);
fs::path installed_state_path(const fs::path& install_dir);
fs::path staging_dir(const fs::path& install_dir);        // .quola-update/staging
fs::path staging_tree_dir(const fs::path& install_dir);   // .quola-update/staging/tree
fs::path chunk_store_dir(const fs::path& install_dir);    // .quola-update/staging/chunks
fs::path patch_store_dir(const fs::path& install_dir);    // .quola-update/staging/patches
fs::path backup_dir(const fs::path& install_dir);         // .quola-update/backup
fs::path old_dir(const fs::path& install_dir);            // .quola-update/old: what finished updates left, going
fs::path staged_updater_path(const fs::path& install_dir);  // .quola-update/staging/quolatalk-updater.new

}  // namespace upd::engine
