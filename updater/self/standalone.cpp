#include "updater/self/standalone.h"

#include <algorithm>

#include <fmt/format.h>

#include "format/chunk_store.h"
#include "format/utf8.h"
#include "format/version.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/private_dir.h"
#include "platform/process.h"
#include "updater/pipeline/assembly.h"
#include "updater/install/discovery.h"
#include "updater/base/version.h"
#include "updater/base/i18n.h"
#include "updater/base/i18n_texts.h"
#include "updater/base/locations.h"
#include "updater/base/log.h"
#include "updater/net/release_fetch.h"
#include "updater/self/self_update.h"

namespace upd::engine {
namespace {

namespace fs = std::filesystem;

// The version an installed updater reports: the first line of its --version output,
// trimmed. Nothing when it cannot be started, hangs, fails, or prints no such line.
std::optional<std::string> probe_version(const fs::path& updater) {
  std::error_code ec;
  if (!fs::exists(updater, ec)) return std::nullopt;
  auto run = platform::run_captured(updater, {"--version"}, kVersionProbeTimeout, kVersionProbePoll);
  if (!run || run->timed_out || run->exit_code != 0 || !format::is_valid_utf8(run->out)) return std::nullopt;
  std::string_view line = run->out;
  line = format::trim_space(line.substr(0, line.find('\n')));
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

// Steps that may fail once the self-update has begun; success means that another
// process has taken over the run.
Result<void> build_and_hand_over(const StandaloneBoot& boot, const format::FeedLatest& latest) {
  UPD_TRY_ASSIGN(fs::path exe, locate_running_executable("locate running updater for standalone relaunch"));
  UPD_TRY_ASSIGN(auto manifest, fetch_manifest(boot.nodes, boot.channel, latest, boot.platform, boot.keys));
  const auto entry = std::find_if(manifest.files.begin(), manifest.files.end(),
                                  [](const format::FileEntry& file) { return file.path == kUpdaterExeName; });
  if (entry == manifest.files.end()) return fail(fmt::format("manifest has no {}", kUpdaterExeName));

  const fs::path temp = platform::temp_dir() / fmt::format("quolatalk-updater-self-{}", platform::current_process_id());
  const fs::path fresh = temp / kUpdaterExeName;
  // The copy built here may be started from here, and the temporary folder may be
  // shared with other users: the folder is made new and private, never reused.
  UPD_TRY_CONTEXT(platform::create_dirs(temp.parent_path()),
                  fmt::format("create dir {}", platform::path_text(temp.parent_path())));
  UPD_TRY_CONTEXT(platform::create_fresh_private_dir(temp), fmt::format("create dir {}", platform::path_text(temp)));
  {
    UPD_TRY_ASSIGN(auto store, format::ChunkStore::open(temp / "chunks"));
    UPD_TRY(assemble_file(*entry, fresh, {}, store, boot.nodes));
  }
  warn_if_error(platform::remove_tree(temp / "chunks"), "remove standalone chunk store");
  // The copy in temp may have to run by itself (below), whatever mode the manifest gave.
  UPD_TRY_CONTEXT(platform::set_file_mode(fresh, 0755), fmt::format("chmod {}", platform::path_text(fresh)));

  if (auto replaced = replace_self_with_retry("standalone self-replace", fresh); replaced) {
    warn_if_error(platform::remove_tree(temp), "remove standalone build folder");
    UPD_TRY(spawn_successor(exe, boot.args));
    log_info("standalone relaunched as new version; exiting old image");
  } else {
    log_warn(fmt::format("standalone self-replace failed ({}); delegating to freshly built copy in temp",
                         replaced.error().message));
    UPD_TRY(spawn_successor(fresh, boot.args));
  }
  return {};
}

}  // namespace

Delegation standalone_delegation(const Config& config, const std::optional<std::string>& target,
                                 const std::vector<std::string>& args) {
  // The elevated copy was handed its job by the user's own process, which ran this
  // step already.
  if (has_arg(args, "--delegated") || has_arg(args, "--elevated")) return Delegation::RunAsIs;
  auto install = find_install(config, target);
  if (!install || is_inside_dir(*install)) return Delegation::RunAsIs;

  const fs::path installed_updater = *install / kUpdaterExeName;
  // An elevated run never asks, let alone starts, an updater that an ordinary user
  // could have put there.
  fs::path program = installed_updater;
  std::error_code ec;
  if (fs::exists(installed_updater, ec)) {
    auto allowed = program_to_start(installed_updater);
    if (!allowed) {
      log_warn(fmt::format("standalone: not starting {} with administrator rights: {}; running as is",
                           platform::path_text(installed_updater), allowed.error().message));
      return Delegation::RunAsIs;
    }
    program = *allowed;
  }
  const auto version = probe_version(program);
  if (!version) {
    log_info(fmt::format("standalone: installed updater at {} did not report a version; running as is",
                         platform::path_text(installed_updater)));
    return Delegation::RunAsIs;
  }
  if (!is_newer_than_own(*version)) return Delegation::RunAsIs;
  log_info(fmt::format("standalone {} is older than installed {}; delegating to {}", kVersion, *version,
                       platform::path_text(installed_updater)));
  if (auto spawned = spawn_successor(installed_updater, args); !spawned) {
    log_warn(fmt::format("delegation to installed updater failed: {}; running as is", spawned.error().message));
    return Delegation::RunAsIs;
  }
  return Delegation::HandedOver;
}

Delegation standalone_self_update(const StandaloneBoot& boot) {
  if (has_arg(boot.args, "--self-updated")) return Delegation::RunAsIs;
  auto feed = fetch_feed(boot.nodes, boot.channel, boot.platform, boot.keys);
  if (!feed) {
    log_info(fmt::format("standalone self-update skipped (feed unavailable): {}", feed.error().message));
    return Delegation::RunAsIs;
  }
  if (!*feed || !(*feed)->latest || !is_newer_than_own((*feed)->updater.version)) return Delegation::RunAsIs;

  if (boot.show_status) boot.show_status(pick(texts::kUpdatingInstaller));
  log_info(fmt::format("standalone self-update: {} -> {} (fresh install pending)", kVersion,
                       (*feed)->updater.version));
  if (auto handed_over = build_and_hand_over(boot, *(*feed)->latest); !handed_over) {
    log_warn(fmt::format("standalone self-update failed: {}; continuing to install screen",
                         handed_over.error().message));
    return Delegation::RunAsIs;
  }
  return Delegation::HandedOver;
}

}  // namespace upd::engine
