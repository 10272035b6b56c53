/*
 * Decides whether the window's jobs can work in a folder from this process, or must hand the work
 * to a copy of the updater started with administrator rights, and runs that copy. ensure_elevated
 * tries the cheap answers first: the window's flag, the process's own rights, then a write probe
 * through can_write_in. Only then does it locate the executable, rewrite the arguments with
 * elevated_arguments and start the copy through an ElevationSystem. system_elevation supplies the
 * real functions, and its run_elevated appends the environment pairs with
 * with_elevated_environment. Once the window is hidden, it is shown again on every path that does
 * not ask it to quit.
 */
#include "updater/install/elevation.h"

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/private_file.h"
#include "platform/shell.h"
#include "updater/base/locations.h"
#include "updater/base/log.h"

namespace upd::engine {

namespace fs = std::filesystem;

const ElevationSystem& system_elevation() {
  // Built on the first call and returned by every later one; the lambdas capture nothing, so one
  // object serves every caller.
  static const ElevationSystem system{
      [] { return platform::process_is_elevated(); },
      [] { return locate_running_executable("locate running executable"); },
      [](const fs::path& program, const std::vector<std::string>& args, const std::function<void()>& started) {
        // The environment is read on each run, not when the object is built, and its pairs come
        // after elevated_arguments' output.
        return platform::run_elevated(program, with_elevated_environment(args, platform::elevated_environment()),
                                      started);
      },
  };
  return system;
}

bool can_write_in(const fs::path& target) {
  if (!platform::create_dirs(target)) return false;
  const fs::path probe = target / kWriteProbeName;
  // A probe left behind earlier, or anything planted under its name, is removed
  // first (a link is removed, never followed); the probe is then created afresh, so
  // writing it never goes through a link either.
  (void)platform::remove_file(probe);
  // Only this result decides the answer; the removal after it is best-effort, and a failure there
  // changes nothing.
  const bool created = platform::create_private_file(probe, "").has_value();
  (void)platform::remove_file(probe);
  return created;
}

std::vector<std::string> with_elevated_environment(std::vector<std::string> args,
                                                   const std::vector<std::string>& pairs) {
  for (const auto& pair : pairs) {
    // Each pair becomes two arguments: pairs {"A=1", "B=2"} add "--elevated-env", "A=1",
    // "--elevated-env", "B=2".
    args.emplace_back(kElevatedEnvOption);
    args.push_back(pair);
  }
  return args;
}

std::vector<std::string> elevated_arguments(const std::vector<std::string>& args, const fs::path& target) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The option's value is skipped with it. When the option is the last argument, ++i reaches the
    // end and the loop stops. Example: {"install", "--target", "C:\x", "--elevated"} with target
    // D:\y gives {"install", "--target", "D:\y", "--elevated"}.
    if (arg == "--target" || arg == kElevatedEnvOption) {
      ++i;  // and its value
      continue;
    }
    if (arg.starts_with("--target=") || arg.starts_with(std::string(kElevatedEnvOption) + "=") ||
        arg == "--elevated")
      continue;
    out.push_back(arg);
  }
  // The target always goes last and replaces any the caller gave, so the copy works on exactly the
  // folder that was probed.
  out.push_back("--target");
  out.push_back(platform::path_text(target));
  out.push_back("--elevated");
  return out;
}

Elevation ensure_elevated(const WindowLink& window, const fs::path& target, const ElevationSystem& system) {
  if (window.elevated) return Elevation::Proceed;
  if (system.is_elevated()) return Elevation::Proceed;
  // This test runs last because can_write_in creates the target folder and its missing parents.
  if (can_write_in(target)) return Elevation::Proceed;

  auto exe = system.running_executable();
  if (!exe) {
    log_error(fmt::format("elevation failed: {}", exe.error().message));
    window.report_error(WindowError::Generic);
    return Elevation::Handled;
  }

  const auto args = elevated_arguments(window.args, target);
  log_info(fmt::format("elevating for {}: relaunch with runas", platform::path_text(target)));
  // Hidden before the run because run_elevated waits for the copy to end.
  window.hide_window();
  auto run = system.run_elevated(*exe, args, window.elevated_copy_started);
  // A refusal arrives as a successful result carrying the declined flag, so it is checked before
  // the error case.
  if (run && run->declined) {
    log_info("UAC declined by user");
    window.show_window();
    return Elevation::Declined;
  }
  if (!run) {
    log_error(fmt::format("elevation failed: {}", run.error().message));
    window.show_window();
    // No error is reported here; the caller chooses what to offer instead.
    if (run.error().kind == ErrorKind::NoConsentPrompt) return Elevation::Unavailable;
    window.report_error(WindowError::ElevationFailed);
    return Elevation::Handled;
  }
  log_info(fmt::format("elevated child exited with code {}", run->exit_code));
  // Only the low 8 bits are kept: an exit code of 258 (0x102) is stored as 2.
  window.store_exit_code(static_cast<std::uint8_t>(run->exit_code & 0xff));
  window.quit();
  return Elevation::Handled;
}

void shell_open(const std::string& text) {
  if (auto opened = platform::shell_open(text); !opened)
    log_warn(fmt::format("shell_open({}) failed ({})", text, opened.error().message));
}

}  // namespace upd::engine
