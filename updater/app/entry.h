// The process entry: answers --version and --help, parses the options, opens the
// log, takes the instance lock, runs one mode and turns its outcome into an exit code.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "updater/base/flags.h"
#include "updater/app/splash_check.h"
#include "platform/result.h"
#include "updater/base/version.h"

namespace upd::engine {

// What needs the window's toolkit. The engine does not link it, so the executable
// hands it in; an empty function means the build has no window.
struct FrontEnd {
  std::function<Result<int>(const Flags&)> run_window;
  SplashWindow splash_window;  // the splash check's window phase
};

// Runs the whole process for `args` (without the program path) and returns the exit
// code. An error that reaches it is logged as "fatal: {}", printed to stderr as
// "error: {}" and gives 1. Runs on the main thread.
int run_process(const std::vector<std::string>& args, const FrontEnd& front_end);

// The arguments run_process was called with (without the program path); empty
// before it runs. A relaunched or delegated updater receives these.
const std::vector<std::string>& process_arguments();

// Flushes the log and ends the process with `code` at once, without running exit
// handlers: another process has taken the run over.
[[noreturn]] void end_process_after_handover(int code);

// The --help text.
std::string usage_text();

}  // namespace upd::engine
