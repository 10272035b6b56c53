/*
 * Runs the updater window's commands on a worker thread: the window's thread posts UiCommands
 * through CommandChannel, and Worker::run takes them one at a time until the channel is closed.
 * Each command is dispatched to a job or a flow that works on the shared JobContext (installation,
 * chosen folder, channel, nodes, pending offer, last error) and reports back only through the
 * UiUpdates callbacks. Jobs that write into an installation ask for elevation first, clear the
 * cancel flag, and then hand the engine a WindowLink so it can hide, show or quit the window and
 * report errors. Changes the user makes to channel, folder, language or skipped build are written
 * back to the configuration file.
 */
#include "updater/ui/runtime/worker.h"

#include <exception>

#include <fmt/format.h>

#include "platform/elevation.h"
#include "platform/files.h"
#include "updater/base/config.h"
#include "updater/base/rollout_draw.h"
#include "updater/base/i18n.h"
#include "updater/base/i18n_texts.h"
#include "updater/base/locations.h"
#include "updater/base/log.h"
#include "updater/install/discovery.h"
#include "updater/install/elevation.h"
#include "updater/install/installed_state.h"
#include "updater/install/shortcuts.h"
#include "updater/install/uninstall.h"
#include "updater/pipeline/update_check.h"
#include "updater/pipeline/update_run.h"
#include "updater/pipeline/verify.h"
#include "updater/self/self_update.h"
#include "updater/self/standalone.h"
#include "updater/ui/runtime/notes_markdown.h"
#include "updater/ui/runtime/reporters.h"

namespace upd::ui {

namespace fs = std::filesystem;
using engine::log_error;
using engine::log_info;
using engine::log_warn;
namespace texts = engine::texts;

// ---- channel ----

bool CommandChannel::send(UiCommand command) {
  {
    // The command is queued under the lock, and the waiter is notified after the lock is released
    // so it does not wake only to block on the mutex again. After close() every command is refused
    // and false is returned.
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(command));
  }
  ready_.notify_one();
  return true;
}

std::optional<UiCommand> CommandChannel::receive() {
  std::unique_lock lock(mutex_);
  // Entering receive means the previous command has finished, so the busy flag is cleared before
  // waiting.
  busy_ = false;
  ready_.wait(lock, [this] { return closed_ || !queue_.empty(); });
  // Close wins over queued commands; close() also empties the queue, so nothing queued runs
  // afterwards.
  if (closed_) return std::nullopt;
  UiCommand command = std::move(queue_.front());
  queue_.pop_front();
  // Busy stays true from here until the worker calls receive again or mark_finished, which is what
  // WindowSession::worker_busy reads.
  busy_ = true;
  return command;
}

void CommandChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Pending commands are dropped, and notify_all wakes the waiting worker so that its receive
    // returns nullopt.
    queue_.clear();
  }
  ready_.notify_all();
}

bool CommandChannel::busy() const {
  std::lock_guard lock(mutex_);
  return busy_;
}

bool CommandChannel::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void CommandChannel::mark_finished() {
  std::lock_guard lock(mutex_);
  busy_ = false;
  finished_ = true;
}

// ---- worker ----

namespace {

// Path to display text, used for every path shown in the window or written to the log.
std::string text_of(const fs::path& path) { return platform::path_text(path); }

// What the check found, with the release notes of an offered update.
struct CheckStep {
  engine::CheckOutcome outcome;
  std::optional<format::Manifest> installed;
  std::vector<ChangelogSource> history;
};

}  // namespace

// Changelog language is chosen at call time, so set_language can call this again on the cached
// offer to re-render the notes in the new language.
UpdateFields update_fields(const UpdateCache& cache) {
  UpdateFields fields;
  fields.version = cache.installed_version;
  fields.new_version = cache.new_version;
  // The manifest's build number becomes a signed 64-bit value for the window.
  fields.new_build = static_cast<std::int64_t>(cache.target_build);
  fields.download_size = download_size_text(cache.download_estimate);
  fields.required = cache.required;
  fields.changelog = build_changelog(cache.history, engine::display_is_russian());
  return fields;
}

PendingUpdate pending_from(const engine::CheckOutcome& outcome) {
  // Expects an outcome that carries both a manifest and a feed, as an available update does; the
  // updater version is set only when the feed names a non-empty one.
  PendingUpdate pending{*outcome.manifest, std::nullopt};
  if (!outcome.feed->updater.version.empty()) pending.updater_version = outcome.feed->updater.version;
  return pending;
}

Worker::Worker(JobContext context, UiUpdates ui, PickFolder pick_folder, ParentEvents parent_events)
    : ctx_(std::move(context)),
      ui_(std::move(ui)),
      pick_folder_(std::move(pick_folder)),
      parent_events_(std::move(parent_events)) {}

void Worker::run(CommandChannel& channel) {
  while (auto command = channel.receive()) handle(*command);
  channel.mark_finished();
}

void Worker::handle(const UiCommand& command) {
  // Any exception from a job is logged and shown as the generic error, so the worker thread keeps
  // running and takes the next command.
  try {
    dispatch(command);
  } catch (const std::exception& e) {
    log_error(fmt::format("internal error: {}", e.what()));
    report_error(ErrorClass::Generic);
  } catch (...) {
    log_error("internal error: unknown exception");
    report_error(ErrorClass::Generic);
  }
}

void Worker::dispatch(const UiCommand& command) {
  using Kind = UiCommand::Kind;
  switch (command.kind) {
    case Kind::Boot:
      return boot();
    case Kind::CheckForUpdates:
      // A check asked for from the window clears the repair count first; verify_job calls
      // check_job directly, so its count survives into that check's result.
      ui_.show_repaired(kNoRepair);
      return check_job();
    case Kind::Retry:
      return retry();
    case Kind::VerifyIntegrity:
      return verify_job();
    case Kind::Update:
      return update_job();
    case Kind::Resume:
      return resume_job();
    case Kind::Skip:
      return skip();
    case Kind::SelectChannel:
      return select_channel(command.index);
    case Kind::Launch:
      return launch();
    case Kind::Install:
      return install_job(command.flag_a, command.flag_b);
    case Kind::PickFolder:
      return pick_folder();
    case Kind::UseDefaultFolder:
      return use_default_folder();
    case Kind::Uninstall:
      return run_uninstall(command.flag_a);
    case Kind::ConfirmUninstall:
      return confirm_uninstall();
    case Kind::SetLanguage:
      return set_language(command.index);
    case Kind::OpenUrl:
      // Links come from the window's own texts and from release notes: only web pages
      // and mail addresses are opened, never a local file or another handler.
      if (!is_openable_link(command.text))
        return engine::log_warn(fmt::format("link not opened (only https: and mailto:): {}", command.text));
      return engine::shell_open(command.text);
    case Kind::OpenInstallFolder:
      // Opens the installation folder, or whatever install_folder() gives when none is known.
      return engine::shell_open(text_of(ctx_.install_folder()));
    case Kind::OpenLogFile:
      // When the log folder cannot be determined, nothing is opened and no error is shown.
      if (auto logs = engine::log_dir()) engine::shell_open(text_of(*logs / engine::kLogFileName));
      return;
  }
}

void Worker::report_error(ErrorClass error_class) {
  // The class is stored by number so that set_language can rewrite the error text in the new
  // language.
  ctx_.last_error_class = static_cast<std::uint8_t>(error_class);
  ui_.show_error(error_message(error_class));
}

// The window's error classes that the engine reports by number.
static_assert(static_cast<std::uint8_t>(engine::WindowError::Generic) == static_cast<std::uint8_t>(ErrorClass::Generic));
static_assert(static_cast<std::uint8_t>(engine::WindowError::UpdateNeedsAdmin) ==
              static_cast<std::uint8_t>(ErrorClass::AdminNeededToUpdate));
static_assert(static_cast<std::uint8_t>(engine::WindowError::RemoveNeedsAdmin) ==
              static_cast<std::uint8_t>(ErrorClass::AdminNeededToRemove));
static_assert(static_cast<std::uint8_t>(engine::WindowError::ElevationFailed) ==
              static_cast<std::uint8_t>(ErrorClass::ElevationFailed));
static_assert(static_cast<std::uint8_t>(engine::WindowError::FolderNotEmpty) ==
              static_cast<std::uint8_t>(ErrorClass::FolderNotEmpty));
static_assert(static_cast<std::uint8_t>(engine::WindowError::FilesLeft) == static_cast<std::uint8_t>(ErrorClass::FilesLeft));
static_assert(static_cast<std::uint8_t>(engine::WindowError::NoConsentPrompt) ==
              static_cast<std::uint8_t>(ErrorClass::NoConsentPrompt));

// The link lets the engine act on the window and on the exit code during one operation; each job
// builds a fresh one from the current context.
engine::WindowLink Worker::window_link() {
  engine::WindowLink link;
  link.elevated = ctx_.elevated;
  link.args = ctx_.args;
  // Only a window started with a parent process id and --splash-check gets resume arguments
  // instead of the process's own arguments.
  if (ctx_.parent_pid && engine::has_arg(ctx_.args, "--splash-check")) {
    // The splash check's window: an elevated copy takes over the accepted update
    // (another splash check would only find this process holding the lock and
    // yield). Where the system says the copy started, the "accepted" line is ours to
    // write, since the copy's output does not reach the application; elsewhere the
    // copy writes it on our shared stdout.
    link.args = engine::resume_arguments(ctx_.args, ctx_.channel);
    link.elevated_copy_started = [events = parent_events_] {
      if (events.accepted) events.accepted();
    };
  }
  // The lambda holds its own reference to the shared exit-code slot, so a stored code stays
  // readable after the worker is gone.
  link.store_exit_code = [slot = ctx_.exit_code](std::uint8_t code) { slot->store(code); };
  link.hide_window = [ui = ui_] { ui.hide_window(); };
  link.show_window = [ui = ui_] { ui.show_window(); };
  link.quit = [ui = ui_] { ui.quit(); };
  link.show_busy = [ui = ui_](const std::string& text) { ui.show_busy(text); };
  // These two keep last_error_class: the engine calls them on this worker, during
  // the operation it was handed the link for.
  link.report_error = [this](engine::WindowError error) {
    // This numeric cast between the two enums relies on the static_asserts above keeping their
    // values equal.
    report_error(static_cast<ErrorClass>(static_cast<std::uint8_t>(error)));
  };
  link.report_failure = [this](const Error& error) { report_error(classify_error(error)); };
  return link;
}

const engine::ElevationSystem& Worker::elevation_system() const {
  // A hook-supplied elevation system (tests) replaces the system's own.
  return ctx_.elevation ? *ctx_.elevation : engine::system_elevation();
}

engine::Elevation Worker::elevate_for(const fs::path& folder) {
  return engine::ensure_elevated(window_link(), folder, elevation_system());
}

bool Worker::proceed_in(const fs::path& folder, ErrorClass declined) {
  // Proceed is the only case that lets the job continue; Handled stops it without reporting an
  // error here, and the trailing return false covers any value outside the listed ones.
  switch (elevate_for(folder)) {
    case engine::Elevation::Proceed:
      return true;
    case engine::Elevation::Declined:
      report_error(declined);
      return false;
    case engine::Elevation::Unavailable:
      report_error(ErrorClass::NoConsentPrompt);
      return false;
    case engine::Elevation::Handled:
      return false;
  }
  return false;
}

void Worker::hand_over() {
  log_info("another updater process took the run over; closing the window");
  // Setting the shared flag makes WindowSession::handed_over() true, which the window starters use
  // to end the process with exit code 0.
  ctx_.handed_over->store(true);
  ui_.quit();
}

void Worker::persist_config() {
  auto path = engine::config_path();
  if (!path) {
    log_warn(fmt::format("could not persist config: {}", path.error().message));
    return;
  }
  // A failed save only logs a WARN line; the in-memory context keeps the new values.
  if (auto saved = engine::save_config(*path, ctx_.config()); !saved)
    log_warn(fmt::format("could not persist config: {}", saved.error().message));
}

void Worker::persist_channel() {
  // Nothing is written when the configured channel already matches, so repeated checks on one
  // channel do not rewrite the file.
  if (ctx_.channel == ctx_.config_channel) return;
  ctx_.config_channel = ctx_.channel;
  persist_config();
  log_info(fmt::format("channel {} persisted to config", ctx_.channel));
}

// ---- jobs ----

bool Worker::select_nodes_once() {
  // With zero or one node there is nothing to order, and once selection has succeeded it is never
  // repeated.
  if (ctx_.nodes_selected || ctx_.nodes->nodes().size() < 2) return true;
  auto ordered = engine::select_nodes(ctx_.nodes->nodes(), ctx_.channel, ctx_.platform);
  if (!ordered) {
    log_error(fmt::format("node select failed: {}", ordered.error().message));
    report_error(classify_error(ordered.error()));
    // nodes_selected stays false, so the next boot or resume tries the selection again.
    return false;
  }
  // The retry listener is moved from the old node set to the ordered one, so retry notifications
  // keep reaching the window after the swap.
  engine::RetryListener listener = ctx_.nodes->retry_listener();
  ctx_.nodes = std::make_unique<engine::NodeSet>(std::move(*ordered), ctx_.node_options);
  ctx_.nodes->set_retry_listener(std::move(listener));
  ctx_.nodes_selected = true;
  return true;
}

namespace {

Result<CheckStep> run_check(JobContext& ctx) {
  CheckStep step;
  const fs::path& folder = ctx.install_folder();
  // No installed state gives a null pointer to the check below.
  step.installed = engine::read_installed_state(folder);
  const engine::RolloutDraw draw = [&ctx] { return engine::installation_rollout_draw(ctx.rollout_draw); };
  UPD_TRY_ASSIGN(step.outcome, engine::check_for_update(*ctx.nodes, ctx.channel, ctx.platform, ctx.pubkeys, folder,
                                                        step.installed ? &*step.installed : nullptr, draw));
  // Release notes are fetched only for an available update whose feed is present; otherwise
  // history stays empty.
  if (step.outcome.kind == engine::CheckOutcome::Kind::UpdateAvailable && step.outcome.feed)
    step.history = fetch_changelog(*step.outcome.feed, ctx.channel, *ctx.nodes, ctx.pubkeys);
  return step;
}

}  // namespace

void Worker::check_job() {
  // The previous offer is dropped before checking, so a failed check leaves none for update_job to
  // act on.
  ctx_.pending_manifest.reset();
  ui_.show_checking();
  auto step = run_check(ctx_);
  if (!step) {
    log_error(fmt::format("check failed: {}", step.error().message));
    report_error(classify_error(step.error()));
    return;
  }
  // Only a successful check clears the last error class; a failure keeps the one just reported.
  ctx_.last_error_class = kNoErrorClass;
  const auto& outcome = step->outcome;
  const std::string installed_version = step->installed ? step->installed->version : std::string();
  // Without an installed state the version is empty and the build is 0, e.g. a fresh folder shows
  // version "" and build 0.
  const auto installed_build = static_cast<std::int64_t>(step->installed ? step->installed->build : 0);
  switch (outcome.kind) {
    case engine::CheckOutcome::Kind::NoReleases:
      ctx_.update_cache.reset();
      // The boolean tells the window which of the two "no update" results to show: true for no
      // releases, false for up to date.
      ui_.show_result(true, installed_version, installed_build);
      break;
    case engine::CheckOutcome::Kind::UpToDate:
      ctx_.update_cache.reset();
      ui_.show_result(false, installed_version, installed_build);
      break;
    case engine::CheckOutcome::Kind::UpdateAvailable: {
      ctx_.pending_manifest = pending_from(outcome);
      ctx_.update_cache = UpdateCache{installed_version,  outcome.manifest->version,
                                      std::move(step->history), outcome.download_estimate,
                                      outcome.manifest->build, outcome.critical};
      ui_.show_update(update_fields(*ctx_.update_cache));
      break;
    }
  }
  // The channel is written to the configuration only after a check on it has succeeded.
  persist_channel();
}

void Worker::retry() {
  // With no installation there is nothing to check: what failed was the way to the
  // install screen or the install itself, so the boot runs again and ends on the
  // install screen, the chosen folder (and the window's shortcut choices) kept.
  if (!ctx_.install) {
    boot();
    return;
  }
  check_job();
}

void Worker::finish_failed_job(const Error& error, int back_screen) {
  // A failure while the cancel flag is set is treated as the user's cancellation: no error is
  // shown and the window returns to the screen the caller names.
  if (ctx_.cancel_flag->load()) {
    log_info("update cancelled by user");
    ctx_.last_error_class = kNoErrorClass;
    ui_.back_to_screen(back_screen);
    return;
  }
  log_error(fmt::format("update/repair failed: {}", error.message));
  report_error(classify_error(error));
}

namespace {

// The two reporters of a run, posting to the window.
struct Reporters {
  std::shared_ptr<ProgressReporter> progress;
  engine::DownloadOptions download;
  std::function<void(engine::UpdateStage)> on_stage;
};

Reporters make_reporters(const JobContext& ctx, const UiUpdates& ui) {
  Reporters r;
  // One progress reporter is shared by the download callback below, so byte counts reach the
  // window as fractions and text.
  r.progress = std::make_shared<ProgressReporter>(
      [ui](float fraction, std::string text) { ui.progress(fraction, text); });
  r.download.on_bytes = [progress = r.progress](std::uint64_t done, std::uint64_t total) {
    progress->report(done, total);
  };
  // The download watches the same cancel flag that WindowSession sets when the window is closed
  // during a job.
  r.download.cancel = ctx.cancel_flag;
  r.download.fail_after_chunks = ctx.fail_after_chunks;
  r.on_stage = [ui](engine::UpdateStage stage) {
    const StageView view = stage_view(stage);
    ui.stage(view.text, view.indeterminate, view.cancellable);
  };
  return r;
}

}  // namespace

void Worker::update_job() {
  // Without a pending offer from a successful check there is nothing to install, so the command is
  // ignored with a warning.
  if (!ctx_.pending_manifest) {
    log_warn("start_update with no pending manifest");
    return;
  }
  const fs::path folder = ctx_.install_folder();
  // Elevation is asked for before the self-update step, since both write into the installation
  // folder.
  if (!proceed_in(folder, ErrorClass::AdminNeededToUpdate)) return;
  const PendingUpdate pending = *ctx_.pending_manifest;
  // When the feed names an updater version, the updater may update itself first; if another
  // process takes the run over, this window closes instead of updating.
  if (pending.updater_version) {
    if (engine::self_update_wanted(*pending.updater_version, folder, ctx_.args))
      ui_.show_busy(std::string(engine::pick(texts::kUpdatingUpdater)));
    auto step = engine::self_update_step(*pending.updater_version, pending.manifest, folder, *ctx_.nodes, ctx_.args,
                                         ctx_.channel);
    if (!step) {
      log_error(fmt::format("self-update failed: {}", step.error().message));
      report_error(classify_error(step.error()));
      return;
    }
    if (*step == engine::SelfUpdate::HandedOver) {
      hand_over();
      return;
    }
  }
  // The flag is cleared before the run, so a cancellation left from an earlier job does not stop
  // this one.
  ctx_.cancel_flag->store(false);
  if (ctx_.parent_pid && parent_events_.accepted) parent_events_.accepted();
  ui_.show_preparing();
  Reporters reporters = make_reporters(ctx_, ui_);
  const auto installed = engine::read_installed_state(folder);
  engine::RunOptions run;
  // With a parent application, the run waits for that process id before replacing files.
  run.wait_pid = ctx_.parent_pid;
  run.on_stage = reporters.on_stage;
  auto result = engine::run_update(pending.manifest, folder, installed ? &*installed : nullptr, *ctx_.nodes,
                                   reporters.download, run);
  if (!result) {
    finish_failed_job(result.error(), 2);
    return;
  }
  ctx_.update_cache.reset();
  // A run started by an application relaunches it instead of showing the done screen.
  if (ctx_.parent_pid) {
    launch();
    return;
  }
  ui_.show_done(pending.manifest.version);
}

void Worker::verify_job() {
  const fs::path folder = ctx_.install_folder();
  // A repair writes into the installation as an update does.
  if (!proceed_in(folder, ErrorClass::AdminNeededToRepair)) return;
  format::Manifest reference;
  // The reference is the installed manifest when one is readable, else the latest manifest for the
  // channel and platform.
  if (auto installed = engine::read_installed_state(folder)) {
    reference = std::move(*installed);
  } else {
    auto latest = engine::latest_reference_manifest(*ctx_.nodes, ctx_.channel, ctx_.platform, ctx_.pubkeys);
    if (!latest) {
      log_error(fmt::format("verify: no manifest: {}", latest.error().message));
      report_error(classify_error(latest.error()));
      return;
    }
    reference = std::move(*latest);
  }
  ctx_.cancel_flag->store(false);
  ui_.show_preparing();
  Reporters reporters = make_reporters(ctx_, ui_);
  std::size_t repaired = 0;
  auto result = engine::verify_installation(reference, folder, *ctx_.nodes, false, reporters.download,
                                            reporters.on_stage,
                                            [&](const engine::VerifyFindings& found) { repaired = found.total(); });
  if (!result) {
    finish_failed_job(result.error(), 1);
    return;
  }
  // The check that follows shows the result together with what the repair did.
  ui_.show_repaired(static_cast<int>(repaired));
  check_job();
}

void Worker::install_job(bool start_menu, bool desktop) {
  const fs::path target = ctx_.chosen_dir;
  // The source-tree guard runs before elevation, so no consent prompt is shown for a refused
  // folder.
  if (engine::is_source_tree(target)) {
    log_warn(fmt::format("dev-guard: refused install/update into source tree {}", text_of(target)));
    ui_.show_source_tree_refusal(text_of(target));
    return;
  }
  switch (elevate_for(target)) {
    case engine::Elevation::Handled:
      return;
    case engine::Elevation::Declined:
      // Declined offers the default user folder with an empty prompt-program text; Unavailable
      // passes the name of the consent prompt program as well.
      ui_.offer_user_folder(text_of(engine::default_install_dir()), "");
      return;
    case engine::Elevation::Unavailable:
      ui_.offer_user_folder(text_of(engine::default_install_dir()), platform::consent_prompt_program());
      return;
    case engine::Elevation::Proceed:
      break;
  }
  // Another program's files would be mixed with quolaTalk's, and an uninstall could
  // not tell them apart. Checked by the copy that installs (an elevated one sees the
  // folder as it is).
  if (auto allowed = engine::check_install_target(target); !allowed) {
    log_error(fmt::format("install: {}", allowed.error().message));
    report_error(ErrorClass::FolderNotEmpty);
    return;
  }
  auto manifest = engine::latest_reference_manifest(*ctx_.nodes, ctx_.channel, ctx_.platform, ctx_.pubkeys);
  if (!manifest) {
    log_error(fmt::format("install: no manifest: {}", manifest.error().message));
    report_error(classify_error(manifest.error()));
    return;
  }
  ctx_.cancel_flag->store(false);
  ui_.show_preparing();
  Reporters reporters = make_reporters(ctx_, ui_);
  engine::RunOptions run;
  run.on_stage = reporters.on_stage;
  // A fresh install runs the update with no installed state, so every file comes from the
  // manifest.
  auto result = engine::run_update(*manifest, target, nullptr, *ctx_.nodes, reporters.download, run);
  if (!result) {
    finish_failed_job(result.error(), 3);
    return;
  }
  // Shortcuts are created only after the files are in place, following the window's two choices.
  engine::create_chosen_shortcuts(target, start_menu, desktop);
  // The new installation becomes the context's installation and, with the current channel, is
  // persisted, so later checks and boots find it.
  ctx_.install = target;
  ctx_.config_install_dir = target;
  ctx_.config_channel = ctx_.channel;
  persist_config();
  ui_.show_done(manifest->version);
}

void Worker::resume_job() {
  // Resume looks the installation up with locate_install rather than find_install, and shows the
  // first stage text while it checks.
  if (!select_nodes_once()) return;
  ctx_.install = engine::locate_install(ctx_.config(), ctx_.target);
  if (ctx_.install) ui_.show_install_dir(text_of(*ctx_.install));
  ui_.show_busy(std::string(engine::pick(texts::kStage[0])));
  auto step = run_check(ctx_);
  if (!step) {
    log_error(fmt::format("resume check failed: {}", step.error().message));
    report_error(classify_error(step.error()));
    return;
  }
  // Without an available update the result is shown as a normal check would, and the accepted
  // update is not run.
  if (step->outcome.kind != engine::CheckOutcome::Kind::UpdateAvailable) {
    ctx_.last_error_class = kNoErrorClass;
    ctx_.update_cache.reset();
    const bool none = step->outcome.kind == engine::CheckOutcome::Kind::NoReleases;
    ui_.show_result(none, step->installed ? step->installed->version : std::string(),
                    static_cast<std::int64_t>(step->installed ? step->installed->build : 0));
    persist_channel();
    return;
  }
  ctx_.pending_manifest = pending_from(step->outcome);
  persist_channel();
  log_info("resuming the accepted update after updater self-update");
  // update_job repeats the elevation and self-update steps for the new offer before running it.
  update_job();
}

// ---- flows ----

void Worker::boot() {
  if (!select_nodes_once()) return;
  // A found installation goes straight to a check; otherwise the install screen follows, possibly
  // after a standalone self-update.
  if (auto found = engine::find_install(ctx_.config(), ctx_.target)) {
    ctx_.install = *found;
    log_info("gui boot: install found → check");
    ui_.show_install_dir(text_of(*found));
    check_job();
    return;
  }
  log_info("gui boot: install not found → fresh install screen");
  // The standalone delegation is skipped when the process carries --self-updated; when it hands
  // the run to another process, this window closes.
  if (!engine::has_arg(ctx_.args, "--self-updated")) {
    const UiUpdates ui = ui_;
    engine::StandaloneBoot standalone{*ctx_.nodes,
                                      ctx_.channel,
                                      ctx_.platform,
                                      ctx_.pubkeys,
                                      ctx_.args,
                                      [ui](std::string_view text) { ui.show_busy(std::string(text)); }};
    if (engine::standalone_self_update(standalone) == engine::Delegation::HandedOver) {
      hand_over();
      return;
    }
  }
  ui_.show_install_screen();
}

void Worker::select_channel(std::uint32_t index) {
  static const char* const kNames[] = {"stable", "beta", "nightly", "test"};
  // Indexes above 3 are clamped, e.g. index 7 selects "test"; selecting the current channel does
  // nothing.
  const std::string name = kNames[std::min<std::uint32_t>(index, 3)];
  if (name == ctx_.channel) return;
  ctx_.channel = name;
  log_info(fmt::format("channel selected: {}", name));
  ui_.show_channel(static_cast<int>(std::min<std::uint32_t>(index, 3)));
  // With an installation, the check persists the channel after it succeeds; without one, the
  // channel is persisted at once.
  if (ctx_.install) {
    check_job();
    return;
  }
  if (name != ctx_.config_channel) {
    ctx_.config_channel = name;
    persist_config();
    log_info(fmt::format("channel {} persisted to config", name));
  }
}

void Worker::pick_folder() {
  std::string start = text_of(ctx_.install_folder());
  // The four-character "\\?\" prefix is removed from the start of the path before it is offered to
  // the folder dialog.
  if (start.rfind("\\\\?\\", 0) == 0) start.erase(0, 4);
  // Without a folder question the command does nothing; an empty or missing answer means the user
  // cancelled.
  if (!pick_folder_) return;
  std::optional<fs::path> picked = pick_folder_(fs::path(start));
  if (!picked || picked->empty()) return;
  fs::path folder = *picked;
  // A trailing separator is dropped, e.g. "D:/Apps/" becomes "D:/Apps", while a root such as "C:/"
  // is kept.
  if (folder.filename().empty() && folder.has_parent_path() && folder != folder.root_path())
    folder = folder.parent_path();

  if (!ctx_.install) {
    // For a fresh install the fixed folder name is appended unless it is already the last
    // component, e.g. "D:/Apps" becomes "D:/Apps/" plus that name.
    if (folder.filename() != "quolaTalk") folder /= "quolaTalk";
  }
  if (engine::is_source_tree(folder)) {
    log_warn(fmt::format("dev-guard: refused install/update into source tree {}", text_of(folder)));
    ui_.show_source_tree_refusal(text_of(folder));
    return;
  }
  // With an installation, picking a folder re-points it and checks there; otherwise the folder is
  // only remembered for install_job.
  if (ctx_.install) {
    ctx_.install = folder;
    ui_.show_install_dir(text_of(folder));
    check_job();
    return;
  }
  ctx_.chosen_dir = folder;
  ui_.show_install_dir(text_of(folder));
}

void Worker::use_default_folder() {
  // Chosen from the administrator dialog: the default folder replaces the chosen one and the
  // dialog closes showing it.
  ctx_.chosen_dir = engine::default_install_dir();
  ui_.close_admin_dialog(text_of(ctx_.chosen_dir));
}

void Worker::confirm_uninstall() {
  // An installation not yet known is looked up so the confirmation shows its folder; if none is
  // found, install_folder() supplies the folder shown.
  if (!ctx_.install) {
    if (auto found = engine::find_install(ctx_.config(), ctx_.target)) ctx_.install = *found;
  }
  ui_.show_uninstall_confirm(text_of(ctx_.install_folder()));
}

void Worker::set_language(std::uint32_t index) {
  // Index 0 selects "ru"; every other index selects "en".
  ctx_.lang = index == 0 ? "ru" : "en";
  persist_config();
  if (ctx_.update_cache) ui_.refresh_update(update_fields(*ctx_.update_cache));
  // An error on screen is rewritten from its stored class, so it follows the language change.
  if (ctx_.last_error_class != kNoErrorClass)
    ui_.set_error_text(error_message(static_cast<ErrorClass>(ctx_.last_error_class)));
}

void Worker::skip() {
  if (ctx_.pending_manifest) {
    // The pending offer's build is remembered as skipped and persisted; without an offer nothing
    // is recorded, but the window still quits.
    ctx_.skipped_build = ctx_.pending_manifest->manifest.build;
    persist_config();
    log_info(fmt::format("skipped build {}", *ctx_.skipped_build));
  }
  if (ctx_.parent_pid && parent_events_.skipped) parent_events_.skipped();
  ui_.quit();
}

// The engine gets the window link, so it can store an exit code, hide or quit the window, or
// report an error.
void Worker::launch() { engine::launch_app(window_link(), ctx_.install_folder()); }

void Worker::run_uninstall(bool delete_data) {
  engine::uninstall(window_link(), ctx_.install_folder(), delete_data, elevation_system());
}

}  // namespace upd::ui
