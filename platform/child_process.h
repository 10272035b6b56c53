// Starting other programs: the updater starts copies of itself (a relaunch after a
// self-update, a delegation) and asks another updater for its version.
//
// Children get an argument vector, never a command line for a shell, and inherit
// none of our descriptors or handles but the standard streams named below.
// POSIX: posix_spawn with every descriptor from 3 up closed in the child; Windows:
// CreateProcessW with a quoted command line and an explicit inherited-handle list.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace upd::platform {

// What a captured run produced.
struct CapturedRun {
  bool timed_out = false;  // the child was still running at the deadline and was terminated
  int exit_code = -1;      // the child's exit code; -1 when it ended by a signal or timed out
  std::string out;         // standard output, at most kMaxCapturedBytes of it
};

inline constexpr std::size_t kMaxCapturedBytes = 65'536;

// Runs `program` with `args` (without the program path), standard input and standard
// error connected to nothing and standard output captured. Checks every `poll` whether
// the child ended; once `timeout` has passed it terminates the child (exit code 1 on
// Windows; SIGKILL on POSIX) and reports timed_out. Output beyond kMaxCapturedBytes is
// read and dropped. Error: the system text when the child cannot be started.
[[nodiscard]] Result<CapturedRun> run_captured(const std::filesystem::path& program,
                                               const std::vector<std::string>& args,
                                               std::chrono::milliseconds timeout, std::chrono::milliseconds poll);

// Runs `program` with `args` to its end: standard input connected to nothing,
// standard output and error shared with ours (the release tool shows what the
// programs it drives print). Returns the exit code; -1 when the child ended by a
// signal. Error: the system text when it cannot be started.
[[nodiscard]] Result<int> run_to_end(const std::filesystem::path& program, const std::vector<std::string>& args);

// Starts `program` with `args` and returns without waiting. The child reads nothing
// (standard input connected to nothing), writes to our standard output and error,
// and runs in a session of its own, so it outlives this process. Error: the system
// text when it cannot be started (a missing or non-executable program included).
[[nodiscard]] Result<void> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

// Removes `folder` with everything below it, in a child process where the system has
// one for the job, and returns without waiting for it: the removal may go on after
// this process has ended. Links are removed, never followed; an absent folder is not
// an error, and what cannot be removed stays. POSIX: `rm -rf` (argument vector, no
// shell; it stays on the folder's file system), reading and writing nothing, in a
// session of its own, reaped by a thread of ours while we run. Windows: the folder is
// removed before this returns. Error: POSIX, the system text when the child cannot be
// started (nothing has been removed then); Windows, the removal's.
[[nodiscard]] Result<void> remove_tree_in_background(const std::filesystem::path& folder);

}  // namespace upd::platform
