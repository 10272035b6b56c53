// The window's commands and the worker's state.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "format/records.h"
#include "updater/base/config.h"
#include "updater/install/elevation.h"
#include "updater/net/nodes.h"
#include "updater/ui/runtime/error_class.h"
#include "updater/ui/runtime/release_notes.h"

namespace upd::ui {

// What a window callback asks the worker to do. The numbers are stable.
struct UiCommand {
  enum class Kind : std::uint8_t {
    Boot = 0,
    CheckForUpdates = 1,
    VerifyIntegrity = 2,
    Update = 3,
    Resume = 4,
    Skip = 5,
    SelectChannel = 6,   // index: channel index
    Launch = 7,
    Retry = 8,
    Install = 9,         // flag_a: Start Menu shortcut, flag_b: Desktop shortcut
    PickFolder = 10,
    UseDefaultFolder = 11,
    Uninstall = 12,      // flag_a: delete all data and settings
    ConfirmUninstall = 13,
    SetLanguage = 14,    // index: 0 Russian, any other English
    OpenUrl = 15,        // text: the address
    OpenInstallFolder = 16,
    OpenLogFile = 17,    // the updater's own log, named by the updater (never by the markup)
  };
  Kind kind = Kind::Boot;
  std::uint32_t index = 0;
  bool flag_a = false;
  bool flag_b = false;
  std::string text;
};

// The exit code the window ends with, when a flow stored one. Written by the worker,
// read by the main thread once the event loop has ended.
class ExitCodeSlot {
 public:
  void store(std::uint8_t code) {
    std::lock_guard lock(mutex_);
    code_ = code;
  }
  std::optional<std::uint8_t> load() const {
    std::lock_guard lock(mutex_);
    return code_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::uint8_t> code_;
};

// What the update offer is built from, kept so that a language switch can render it again.
struct UpdateCache {
  std::string installed_version;  // empty when nothing is installed
  std::string new_version;
  std::vector<ChangelogSource> history;  // at most kMaxChangelogEntries
  std::uint64_t download_estimate = 0;
  std::uint64_t target_build = 0;
  bool required = false;
};

struct PendingUpdate {
  format::Manifest manifest;
  std::optional<std::string> updater_version;  // the feed's updater version
};

// The worker's state. Built on the main thread before the worker starts, then owned
// by the worker alone; only cancel_flag and exit_code are shared (atomics / mutex).
struct JobContext {
  std::optional<std::uint64_t> skipped_build;
  std::optional<std::uint32_t> rollout_draw;  // config.json's, once drawn (rollout_draw.h)
  std::string config_channel;
  std::optional<std::filesystem::path> config_install_dir;
  std::string lang;  // "en", "ru", or empty while config.json names none
  std::unique_ptr<engine::NodeSet> nodes;
  bool nodes_selected = false;
  std::string channel;
  std::string base_url;  // the --base-url given, if any
  std::string platform;
  std::vector<std::string> pubkeys;
  std::vector<std::string> args;
  std::filesystem::path chosen_dir;
  std::optional<std::string> target;
  std::optional<std::filesystem::path> install;
  std::optional<PendingUpdate> pending_manifest;
  std::optional<UpdateCache> update_cache;
  std::shared_ptr<std::atomic<bool>> cancel_flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ExitCodeSlot> exit_code = std::make_shared<ExitCodeSlot>();
  // Set when another process took the run over (the updater's own self-update): the
  // window closes and the process ends with exit code 0 once the toolkit has shut down.
  std::shared_ptr<std::atomic<bool>> handed_over = std::make_shared<std::atomic<bool>>(false);
  bool elevated = false;
  // What checks for and obtains administrator rights; empty: the system's. Tests
  // put a stand-in for the consent prompt here.
  std::optional<engine::ElevationSystem> elevation;
  std::uint8_t last_error_class = kNoErrorClass;
  std::optional<std::uint32_t> parent_pid;
  bool uninstall = false;  // --uninstall: the window opens on the uninstall confirmation
  engine::NodeSetOptions node_options;               // for every NodeSet the worker makes
  std::optional<std::uint64_t> fail_after_chunks;    // --test-fail-after-chunks

  // The folder the commands work on: the located installation, else chosen_dir.
  const std::filesystem::path& install_folder() const { return install ? *install : chosen_dir; }

  // The configuration as the window holds it (what config.json gets, what discovery reads).
  engine::Config config() const {
    engine::Config config;
    config.channel = config_channel;
    config.install_dir = config_install_dir;
    if (!lang.empty()) config.lang = lang;
    config.skipped_build = skipped_build;
    config.rollout_draw = rollout_draw;
    return config;
  }
};

}  // namespace upd::ui
