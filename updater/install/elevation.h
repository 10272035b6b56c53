// Getting administrator rights for work in a folder the user cannot write: the
// window's jobs ask ensure_elevated before they install into, update or remove an
// installation. When rights are needed, a copy of this updater starts with them
// (through the system's consent prompt) on the same folder, the window hides while
// it works, and this process takes over its exit code.
//
// Runs on the window's worker thread; the wait for the elevated copy blocks only
// that thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/elevation.h"
#include "platform/result.h"
#include "updater/install/window_link.h"

namespace upd::engine {

inline constexpr const char* kWriteProbeName = ".quola-write-probe";

// The option that hands an elevated copy one NAME=value of its environment, which the
// consent prompt does not pass on (platform/elevation.h; taken by the process entry).
inline constexpr const char* kElevatedEnvOption = "--elevated-env";

enum class Elevation {
  Proceed,   // no elevation needed: the caller does the work in this process
  Handled,   // an elevated copy ran and the window is closing with its code, or the failure was shown
  Declined,     // the user refused the prompt: the caller decides what to offer instead
  Unavailable, // nothing here can ask for the rights (no consent prompt installed): as Declined
};

// The system facilities ensure_elevated uses; tests replace them so that nothing
// prompts.
struct ElevationSystem {
  std::function<bool()> is_elevated;
  std::function<Result<std::filesystem::path>()> running_executable;
  // `started`: see platform::run_elevated.
  std::function<Result<platform::ElevatedRun>(const std::filesystem::path& program,
                                              const std::vector<std::string>& args,
                                              const std::function<void()>& started)>
      run_elevated;
};

// The real ones (platform/elevation.h, the running executable's path); the elevated
// copy gets platform::elevated_environment() as with_elevated_environment adds it.
const ElevationSystem& system_elevation();

// Whether this process can write in `target`: creates it with all missing parents,
// then creates and deletes the write probe in it. False when either step fails.
bool can_write_in(const std::filesystem::path& target);

// The elevated copy's arguments: `args` without "--target" and the value after it,
// without any "--target=..." and without "--elevated" (nor a "--elevated-env" with
// its value); then "--target", `target`, "--elevated".
std::vector<std::string> elevated_arguments(const std::vector<std::string>& args,
                                            const std::filesystem::path& target);

// `args` followed by "--elevated-env" and the pair for each NAME=value of `pairs`.
std::vector<std::string> with_elevated_environment(std::vector<std::string> args,
                                                   const std::vector<std::string>& pairs);

// Proceed when `window.elevated` is set, when the process already has the rights, or
// when can_write_in(target). Otherwise logs INFO "elevating for {target}: relaunch
// with runas", hides the window and runs the elevated copy, waiting for it:
//   - the user declines: INFO "UAC declined by user", window shown again, Declined;
//   - it ran: INFO "elevated child exited with code {}", its code (low 8 bits)
//     stored as the window's, the window asked to quit, Handled;
//   - nothing can ask for the rights (ErrorKind::NoConsentPrompt): ERROR "elevation
//     failed: {}", window shown again, Unavailable;
//   - it could not run: ERROR "elevation failed: {}", window shown again,
//     WindowError::ElevationFailed reported, Handled.
// When the running executable cannot be located: ERROR "elevation failed: {}",
// WindowError::Generic reported, Handled. Never ends the process.
Elevation ensure_elevated(const WindowLink& window, const std::filesystem::path& target,
                          const ElevationSystem& system = system_elevation());

// Opens a URL or path with its default program. A failure is only logged, at WARN:
// "shell_open({text}) failed ({reason})".
void shell_open(const std::string& text);

}  // namespace upd::engine
