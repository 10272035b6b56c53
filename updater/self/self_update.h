// The updater keeping itself current. An updater that runs from inside the
// installation replaces its own executable with the newer one of the target release
// and restarts before applying it; the restarted process carries --self-updated,
// which keeps it from doing the same again (a release whose updater is older than
// its feed claims therefore cannot loop).
//
// Everything here runs on the thread that runs the operation: the main thread for
// the command line, the window's worker for the window.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/records.h"
#include "format/version.h"
#include "platform/result.h"
#include "updater/base/locations.h"
#include "updater/net/nodes.h"

namespace upd::engine {

// The updater's file name at the top of an installation and in a manifest.
inline constexpr const char* kUpdaterExeName = "quolatalk-updater.exe";

// True when `args` holds `arg` exactly.
bool has_arg(const std::vector<std::string>& args, std::string_view arg);

// The arguments of a copy that takes over an update accepted in the splash check's
// window: `args` without "--splash-check", then "--resume-accepted" and `channel`.
// The copy opens the window on the update, waits for the application (--parent-pid)
// to exit and writes the "accepted" event itself.
std::vector<std::string> resume_arguments(const std::vector<std::string>& args, const std::string& channel);

// True when `version` parses and is greater than kVersion.
bool is_newer_than_own(std::string_view version);

// True when `args` lack --self-updated, the running executable lies inside
// `install_dir` and `feed_updater_version` is newer than kVersion.
bool self_update_wanted(std::string_view feed_updater_version, const std::filesystem::path& install_dir,
                        const std::vector<std::string>& args);

// Replaces the running executable's file with `new_file` under the lock-retry policy
// (lock_retry.h), with `label` leading every WARN line and the error.
[[nodiscard]] Result<void> replace_self_with_retry(const std::string& label, const std::filesystem::path& new_file);

// replace_self_with_retry for an explicit file standing for the running executable.
[[nodiscard]] Result<void> replace_file_with_retry(const std::string& label, const std::filesystem::path& target,
                                                   const std::filesystem::path& new_file);

// The program an update run may start as `executable`: itself, or, in an elevated
// run, its resolved path when only administrators can change it
// (platform::admin_only_program; its error otherwise).
[[nodiscard]] Result<std::filesystem::path> program_to_start(const std::filesystem::path& executable);

// Starts `executable` (as program_to_start allows) with `args` followed by --delegated
// and --self-updated (each only when absent) and returns without waiting.
// Error: "spawn successor updater {path}: {cause}".
[[nodiscard]] Result<void> spawn_successor(const std::filesystem::path& executable, std::vector<std::string> args);

// Before an update run: when self_update_wanted holds and the manifest carries
// quolatalk-updater.exe, builds it in staging (.quola-update/staging/
// quolatalk-updater.new, chunks from the run's store or the nodes, size and hash
// checked), replaces the running executable with it, starts the new program with
// `args` plus --self-updated (with `resume_channel`: --splash-check dropped and
// --resume-accepted <channel> added) and returns HandedOver: the caller then ends
// the process with exit code 0 and does nothing else. Returns Continue when the update
// should go on in this process (with a WARN line when the feed's updater is newer but
// cannot be used). Errors: those of
// the store, the assembly, the replacement, "locate running updater for relaunch: {}"
// and "relaunch after self-update: {}".
enum class SelfUpdate { Continue, HandedOver };

[[nodiscard]] Result<SelfUpdate> self_update_step(std::string_view feed_updater_version, const format::Manifest& target,
                                            const std::filesystem::path& install_dir, NodeSet& nodes,
                                            const std::vector<std::string>& args,
                                            const std::optional<std::string>& resume_channel);

}  // namespace upd::engine
