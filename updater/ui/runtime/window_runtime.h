// The window mode: the window on the main thread, the worker behind it, and the
// way from the command line to both.
//
// Thread-safety: everything here runs on the main thread, which owns the window.
#pragma once

#include <QPointer>
#include <QScreen>
#include <memory>
#include <optional>

#include "format/args.h"
#include "platform/result.h"
#include "updater/ui/runtime/job_context.h"
#include "updater/ui/runtime/worker.h"
#include "updater/ui/window/updater_window.h"

class QThread;

namespace upd::ui {

// What differs between the product and its tests.
struct RuntimeHooks {
  // The folder question; empty: Qt's folder dialog on the main thread, while the
  // worker waits for the answer.
  PickFolder pick_folder;
  // The screen to open on; null: the primary screen.
  QScreen* screen = nullptr;
};

// The worker's state from the command line: configuration (a damaged file gives a
// WARN line and the defaults), trust and nodes (not read with `uninstall`; their
// errors are returned), channel, platform, display language, target and chosen
// folder, and the process's arguments.
[[nodiscard]] Result<JobContext> build_job_context(const format::ParsedArgs& args, bool uninstall,
                                                   engine::NodeSetOptions node_options = {});

// One open window with its worker. open() builds and shows it; the caller runs the
// event loop (or, in tests, turns it) and then calls finish().
class WindowSession {
 public:
  // Builds the window, sets its initial properties, installs the callbacks, starts
  // the worker, sends `initial` and shows the window centred on its screen's work
  // area. Errors: "create updater window: {}", "spawn ui worker", "show updater window".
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
  void request_close();
  void send(UiCommand command);

  std::unique_ptr<UpdaterWindow> window_;
  std::shared_ptr<CommandChannel> channel_ = std::make_shared<CommandChannel>();
  std::shared_ptr<std::atomic<bool>> cancel_flag_;
  std::shared_ptr<ExitCodeSlot> exit_code_;
  std::shared_ptr<std::atomic<bool>> handed_over_;
  std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
  bool close_requested_ = false;
  bool finished_ = false;
};

// Opens the window, runs the event loop until the window closes and returns the
// exit code. Error contexts: those of WindowSession::open and "run event loop".
[[nodiscard]] Result<int> run_window(JobContext context, std::optional<UiCommand> initial, RuntimeHooks hooks = {});

// The window mode of the process: resume after the updater's own self-update
// (--resume-accepted <channel>), or the standalone delegation and then the window
// (booting, or on its uninstall confirmation with --uninstall). Creates the
// application object when there is none. When another process took the run over,
// ends the process with exit code 0 after the toolkit has shut down.
// `process_args` are the process's arguments as given (what a relaunched updater
// receives); empty: rebuilt from `args`.
[[nodiscard]] Result<int> start_window(const format::ParsedArgs& args, const std::vector<std::string>& process_args);

}  // namespace upd::ui
