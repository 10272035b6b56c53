// The window's worker: the thread "updater-ui-worker" that takes the window's
// commands one at a time from an unbounded channel and runs each to completion (the
// flows and the engine jobs). It changes the window only through UiUpdates.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "updater/base/config.h"
#include "updater/install/elevation.h"
#include "updater/install/window_link.h"
#include "updater/pipeline/update_check.h"
#include "updater/ui/runtime/job_context.h"
#include "updater/ui/runtime/ui_updates.h"

namespace upd::ui {

// What the worker tells the application that opened the window (a window whose
// context carries the application's process id): each is called on the worker.
struct ParentEvents {
  std::function<void()> accepted;  // the offered update starts
  std::function<void()> skipped;   // the offered build has been skipped
};

// Asks the user for a folder, starting in the given one; nothing when cancelled.
// Called on the worker; blocks it until the answer.
using PickFolder = std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)>;

// The window -> worker channel. send() never blocks. Once closed, pending commands
// are dropped and receive() returns nothing.
// Thread-safety: every method may run on any thread.
class CommandChannel {
 public:
  // False when the channel is closed (the worker has gone or is going).
  bool send(UiCommand command);
  // Waits for the next command; marks the worker busy while it handles it (until the
  // next receive). Nothing once the channel is closed.
  std::optional<UiCommand> receive();
  void close();
  // A command is being handled.
  bool busy() const;
  // The worker loop has returned.
  bool finished() const;
  void mark_finished();

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<UiCommand> queue_;  // guarded by mutex_
  bool closed_ = false;          // guarded by mutex_
  bool busy_ = false;            // guarded by mutex_
  bool finished_ = false;        // guarded by mutex_
};

class Worker {
 public:
  Worker(JobContext context, UiUpdates ui, PickFolder pick_folder, ParentEvents parent_events = {});

  // Runs one command to completion. Never throws: an unexpected exception is logged
  // and shown as the generic error.
  void handle(const UiCommand& command);

  // Takes commands until the channel closes.
  void run(CommandChannel& channel);

 private:
  void dispatch(const UiCommand& command);

  // Flows.
  void boot();
  void select_channel(std::uint32_t index);
  void pick_folder();
  void use_default_folder();
  void confirm_uninstall();
  void set_language(std::uint32_t index);
  void skip();
  void launch();
  void run_uninstall(bool delete_data);

  // Jobs.
  bool select_nodes_once();
  void check_job();
  void retry();
  void update_job();
  void verify_job();
  void install_job(bool start_menu, bool desktop);
  void resume_job();
  void finish_failed_job(const Error& error, int back_screen);

  void report_error(ErrorClass error_class);
  // What the engine's elevation, launch and uninstall steps need from the window.
  engine::WindowLink window_link();
  const engine::ElevationSystem& elevation_system() const;
  // Asked by every job that writes into a folder: go on here, or an elevated copy
  // took the job over (or its failure is shown), or the user declined.
  engine::Elevation elevate_for(const std::filesystem::path& folder);
  // Whether a job that writes into `folder` goes on in this process: a declined
  // prompt shows `declined` (the job's admin-needed sentence), an elevated copy that
  // ran ends the job.
  bool proceed_in(const std::filesystem::path& folder, ErrorClass declined);
  void hand_over();
  void persist_config();
  void persist_channel();

  JobContext ctx_;
  UiUpdates ui_;
  PickFolder pick_folder_;
  ParentEvents parent_events_;
};

// The update that a check found, as the worker keeps it.
PendingUpdate pending_from(const engine::CheckOutcome& outcome);
// The update offer's fields, in the current display language.
UpdateFields update_fields(const UpdateCache& cache);

}  // namespace upd::ui
