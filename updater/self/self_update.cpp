/*
 * Lets the running updater replace itself with the one in a target manifest and hand the run over
 * to it. self_update_step builds the new executable in staging under the work folder and swaps it
 * in for the running file with lock retries. It then starts that file again with --self-updated,
 * which stops the new process from repeating the step. program_to_start keeps an elevated run from
 * starting a program an ordinary user could change.
 */
#include "updater/self/self_update.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "format/chunk_store.h"
#include "platform/child_process.h"
#include "platform/elevation.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/self_replace.h"
#include "updater/pipeline/apply.h"
#include "updater/pipeline/assembly.h"
#include "updater/pipeline/work_folder.h"
#include "updater/base/version.h"
#include "updater/base/lock_retry.h"
#include "updater/base/locations.h"
#include "updater/base/log.h"

namespace upd::engine {
namespace {

namespace fs = std::filesystem;

format::Version own_version() {
  // Parsed once, on the first call, and kept for the life of the process.
  static const format::Version version = *format::parse_version(kVersion);
  return version;
}

// Flags of the relaunch after a self-update (see self_update_step).
std::vector<std::string> relaunch_arguments(const std::vector<std::string>& args,
                                            const std::optional<std::string>& resume_channel) {
  // Example: args {"--splash-check", "--parent-pid", "42"} with channel "beta" become
  // {"--parent-pid", "42", "--resume-accepted", "beta", "--self-updated"}.
  std::vector<std::string> relaunch = resume_channel ? resume_arguments(args, *resume_channel) : args;
  relaunch.push_back("--self-updated");
  return relaunch;
}

}  // namespace

std::vector<std::string> resume_arguments(const std::vector<std::string>& args, const std::string& channel) {
  std::vector<std::string> out;
  // Every occurrence of --splash-check is dropped; other arguments keep their order.
  for (const auto& arg : args)
    if (arg != "--splash-check") out.push_back(arg);
  out.push_back("--resume-accepted");
  out.push_back(channel);
  return out;
}

bool has_arg(const std::vector<std::string>& args, std::string_view arg) {
  return std::find(args.begin(), args.end(), arg) != args.end();
}

bool is_newer_than_own(std::string_view version) {
  // A version that does not parse is never newer, so it never starts a self-update.
  const auto parsed = format::parse_version(version);
  return parsed && *parsed > own_version();
}

bool self_update_wanted(std::string_view feed_updater_version, const fs::path& install_dir,
                        const std::vector<std::string>& args) {
  // --self-updated is checked first: a relaunched updater skips the step whatever the feed says.
  return !has_arg(args, "--self-updated") && is_inside_dir(install_dir) && is_newer_than_own(feed_updater_version);
}

Result<void> replace_file_with_retry(const std::string& label, const fs::path& target, const fs::path& new_file) {
  // The replacement runs under retry_while_locked, the lock-retry policy, with `label` carried
  // into its messages.
  return retry_while_locked(label, [&] { return platform::replace_executable(target, new_file); });
}

Result<void> replace_self_with_retry(const std::string& label, const fs::path& new_file) {
  UPD_TRY_ASSIGN(fs::path exe, locate_running_executable(label + ": locate running executable"));
  return replace_file_with_retry(label, exe, new_file);
}

Result<fs::path> program_to_start(const fs::path& executable) {
  // An elevated run starts only a program that no ordinary user could have put or
  // swapped in place, and by its resolved path: it would otherwise run that user's
  // program with administrator rights.
  if (!platform::process_is_elevated()) return executable;
  return platform::admin_only_program(executable);
}

Result<void> spawn_successor(const fs::path& requested, std::vector<std::string> args) {
  // Each flag is added only when absent, so a handover from an already delegated or self-updated
  // run does not repeat it.
  for (const char* flag : {"--delegated", "--self-updated"})
    if (!has_arg(args, flag)) args.emplace_back(flag);
  auto executable = program_to_start(requested);
  if (!executable)
    return fail(fmt::format("spawn successor updater {}: {}", platform::path_text(requested),
                            executable.error().message),
                executable.error().os_code);
  if (auto spawned = platform::spawn_detached(*executable, args); !spawned)
    return fail(fmt::format("spawn successor updater {}: {}", platform::path_text(requested),
                            spawned.error().message),
                spawned.error().os_code);
  return {};
}

Result<SelfUpdate> self_update_step(std::string_view feed_updater_version, const format::Manifest& target,
                              const fs::path& install_dir, NodeSet& nodes, const std::vector<std::string>& args,
                              const std::optional<std::string>& resume_channel) {
  if (!self_update_wanted(feed_updater_version, install_dir, args)) {
    // Getting here with --self-updated while the feed still names a newer updater means the
    // release's updater is older than the feed claims. The marker prevents a loop, and the
    // mismatch is only logged.
    if (has_arg(args, "--self-updated") && is_newer_than_own(feed_updater_version))
      log_warn(fmt::format("updater in release ({}) is older than feed.updater.version ({}) — publisher error; "
                           "self-update suppressed by marker",
                           kVersion, feed_updater_version));
    return SelfUpdate::Continue;
  }
  const auto entry = std::find_if(target.files.begin(), target.files.end(),
                                  [](const format::FileEntry& file) { return file.path == kUpdaterExeName; });
  if (entry == target.files.end()) {
    log_warn(fmt::format("self-update wanted (feed updater {} > own {}) but manifest has no {}; continuing",
                         feed_updater_version, kVersion, kUpdaterExeName));
    return SelfUpdate::Continue;
  }
  log_info(fmt::format("self-updating updater: {} -> {}", kVersion, feed_updater_version));

  // Taken before the swap, because the relaunch starts whatever file sits at this path afterwards.
  UPD_TRY_ASSIGN(fs::path exe, locate_running_executable("locate running updater for relaunch"));
  {
    // The work folder is this run's until the new updater is in place; the successor
    // takes it again for the update.
    UPD_TRY_ASSIGN(const WorkFolder work, take_work_folder(install_dir));
    // The work folder lock and the store live only in this block, so both are released before the
    // successor starts and it can take the work folder itself.
    UPD_TRY_ASSIGN(auto store, format::ChunkStore::open(chunk_store_dir(install_dir)));
    const fs::path staged = staged_updater_path(install_dir);
    // No local sources are given: the new updater is built only from chunks in the store or
    // fetched from the nodes.
    UPD_TRY(assemble_file(*entry, staged, {}, store, nodes));
    UPD_TRY(replace_self_with_retry("replace running updater with the new version", staged));
    // A staged copy left behind only draws a warning, since the swap has already succeeded.
    warn_if_error(platform::remove_file(staged), "remove staged updater");
  }

  // Point of no return: the file at `exe` is the new updater now.
  auto program = program_to_start(exe);
  if (!program) return fail(fmt::format("relaunch after self-update: {}", program.error().message));
  // relaunch_arguments adds --self-updated, so the new image skips this step and goes on to the
  // update.
  if (auto spawned = platform::spawn_detached(*program, relaunch_arguments(args, resume_channel)); !spawned)
    return fail(fmt::format("relaunch after self-update: {}", spawned.error().message), spawned.error().os_code);
  log_info("relaunched as new version with --self-updated; exiting old image");
  return SelfUpdate::HandedOver;
}

}  // namespace upd::engine
