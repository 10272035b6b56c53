// Running a program that must not outlive a request to stop this process: the
// release tool's upload drives rclone, and a signal sent to the tool alone (a CI job
// cancelled, `kill <pid>`) must stop the rclone it runs too, or a later upload
// meets a leftover copy still writing to the remote.
//
// POSIX: SIGINT, SIGTERM and SIGHUP are blocked in the calling thread while the
// child runs and taken with sigtimedwait; the child starts with default signal
// handling, an empty mask, standard input on /dev/null, our standard output and
// error, and no other descriptor. Windows (not needed: the release tool runs on the
// build machines) would put the child in a job object.
//
// Thread-safety: call from the thread that would receive the signals (the release
// tool's main thread); one supervised child at a time.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace upd::platform {

struct SupervisedRun {
  int exit_code = -1;  // the child's exit code; -1 when it ended by a signal
  int stop_signal = 0; // the signal that asked this process to stop (the child was stopped), else 0
};

// Runs `program` with `args` to its end. When this process is asked to stop while
// the child runs, the child gets SIGTERM, and SIGKILL after `grace`, and is waited
// for; the run then reports the signal. Error: the system text when the child cannot
// be started.
[[nodiscard]] Result<SupervisedRun> run_supervised(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args,
                                                   std::chrono::milliseconds grace = std::chrono::seconds(10));

}  // namespace upd::platform
