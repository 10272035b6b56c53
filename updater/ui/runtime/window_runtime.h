// The window mode: the window on the main thread, the worker behind it, and the
// way from the command line to both.
//
// Thread-safety: everything here runs on the main thread, which owns the window.
#pragma once

#include <QPointer>
#include <QQuickWindow>
#include <QScreen>
#include <functional>
#include <memory>
#include <optional>

#include "platform/result.h"
#include "platform/window_activation.h"
#include "updater/base/flags.h"
#include "updater/pipeline/update_check.h"
#include "updater/ui/runtime/job_context.h"
#include "updater/ui/runtime/worker.h"
#include "updater/ui/window/updater_window.h"

class QThread;

namespace upd::ui {

class WindowSession;

// What differs between the product and its tests, and between the window's starts.
struct RuntimeHooks {
  // The folder question; empty: Qt's folder dialog on the main thread, while the
  // worker waits for the answer.
  PickFolder pick_folder;
  // The screen to open on; null: the primary screen.
  QScreen* screen = nullptr;
  // Called on the main thread once the window is shown and centred, just before the
  // event loop runs.
  std::function<void(WindowSession&)> before_loop;
  // What the worker tells the application that opened the window.
  ParentEvents parent_events;
  // Stands in for the system's administrator rights and consent prompt where they
  // cannot be made real (tests); empty: the system's.
  std::optional<engine::ElevationSystem> elevation;
  // Called with the error before the process ends because the toolkit could not
  // connect to the display after all (the check found one that then failed).
  std::function<void(const std::string&)> no_display;
};

// The error of a window start without a display to connect to.
inline constexpr const char* kNoDisplayMessage = "no display to open the window on";

// The worker's state from the command line: configuration (a damaged file gives a
// WARN line and the defaults), trust and nodes (not read with `uninstall`; their
// errors are returned), channel, platform, display language, target and chosen
// folder, and the process's arguments.
[[nodiscard]] Result<JobContext> build_job_context(const engine::Flags& args, bool uninstall,
                                                   engine::NodeSetOptions node_options = {});

// One open window with its worker. open() builds and shows it; the caller runs the
// event loop (or, in tests, turns it) and then calls finish().
class WindowSession {
 public:
  // Builds the window, sets its initial properties, installs the callbacks, starts
  // the worker, sends `initial` and shows the window centred on its screen's work
  // area. From then on a second copy of the updater brings the window to the front
  // (kWindowActivationName); when that cannot be set up, a WARN line says why. A context that carries an offered update (update_cache) and no initial
  // command opens on the offer. Errors: "create updater window: {}", "spawn ui
  // worker", "show updater window".
  [[nodiscard]] static Result<std::unique_ptr<WindowSession>> open(JobContext context,
                                                                   std::optional<UiCommand> initial,
                                                                   RuntimeHooks hooks = {});
  ~WindowSession();

  UpdaterWindow& window() { return *window_; }
  WindowState& state() { return window_->state(); }
  // The user closed the window, or a flow ended it.
  bool close_requested() const { return close_requested_; }
  bool handed_over() const { return handed_over_->load(); }
  // A command is running on the worker.
  bool worker_busy() const { return channel_->busy(); }

  // After the event loop: hides the window, stops the worker from taking further
  // commands and, when a job is still running (the window was closed during a job,
  // which set the cancel flag), waits for it to end, so that the process never ends
  // in the middle of moving files into the installation. Returns the stored exit
  // code, else 0.
  int finish();

 private:
  WindowSession() = default;
  static void listen_for_second_copies(WindowSession& session, QPointer<QQuickWindow> window);
  void request_close();
  void send(UiCommand command);

  std::unique_ptr<UpdaterWindow> window_;
  std::shared_ptr<CommandChannel> channel_ = std::make_shared<CommandChannel>();
  std::shared_ptr<std::atomic<bool>> cancel_flag_;
  std::shared_ptr<ExitCodeSlot> exit_code_;
  std::shared_ptr<std::atomic<bool>> handed_over_;
  std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<platform::ActivationListener> activation_;  // while the window is open
  bool close_requested_ = false;
  bool finished_ = false;
};

// Opens the window, runs the event loop until the window closes and returns the
// exit code. Error contexts: those of WindowSession::open and "run event loop".
[[nodiscard]] Result<int> run_window(JobContext context, std::optional<UiCommand> initial, RuntimeHooks hooks = {});

// The window mode of the process: resume after the updater's own self-update
// (--resume-accepted <channel>), or the standalone delegation and then the window
// (booting, or on its uninstall confirmation with --uninstall). Creates the
// application object when there is none; with no display to connect to, that is the
// error kNoDisplayMessage (also when the toolkit's own connection fails later: the
// process then ends with exit code 1 after the log and error lines). When another process took the run over,
// ends the process with exit code 0 after the toolkit has shut down.
// `process_args` are the process's arguments as given (what a relaunched updater
// receives); empty: rebuilt from `args`.
// `hooks.parent_events` go to the application that started a resumed update
// (--parent-pid); `hooks.elevation` is passed on; the other hooks are not used.
[[nodiscard]] Result<int> start_window(const engine::Flags& args, const std::vector<std::string>& process_args,
                                       RuntimeHooks hooks = {});

// What the splash check found, for the window it opens on the offer.
struct SplashStart {
  std::uint32_t parent_pid = 0;                   // the application that started the check
  std::optional<std::filesystem::path> install;   // the located installation, if any
  std::unique_ptr<engine::NodeSet> nodes;         // in the order node selection chose
  engine::CheckOutcome outcome;                   // an update is available
};

// The splash check window's context: built from the command line as for every
// window, then given the application's process id, the installation, the ordered
// nodes (selection is not repeated) and the offer: pending_manifest and update_cache
// with the release notes (fetched now; they never fail it). Errors: those of
// build_job_context, and "splash window: no update to offer".
[[nodiscard]] Result<JobContext> splash_job_context(const engine::Flags& args, SplashStart start);

// The splash check's window phase: the window on splash_job_context, opened on the
// update offer, not full-window, with no initial command; `hooks.before_loop` runs
// just before the event loop. Creates the application object when there is none;
// ends the process like start_window when another process takes the run over.
// Returns the window's exit code; errors as run_window's, and kNoDisplayMessage as
// for start_window.
[[nodiscard]] Result<int> start_splash_window(const engine::Flags& args,
                                              const std::vector<std::string>& process_args, SplashStart start,
                                              RuntimeHooks hooks = {});

}  // namespace upd::ui
