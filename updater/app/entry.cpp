#include "updater/app/entry.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "platform/console.h"
#include "platform/elevation.h"
#include "platform/process.h"
#include "platform/self_replace.h"
#include "platform/window_activation.h"
#include "updater/base/exit_codes.h"
#include "updater/app/instance_lock.h"
#include "updater/base/locations.h"
#include "updater/base/log.h"
#include "updater/app/modes.h"
#include "updater/install/elevation.h"

namespace upd::engine {
namespace {

constexpr const char* kLockedMessage = "another quolaTalk updater instance is already running";

std::vector<std::string>& stored_arguments() {
  static std::vector<std::string> arguments;
  return arguments;
}

// The instance lock, once taken, stays with the process until it ends: a second
// updater, or a successor waiting for its predecessor, must see it held for as long
// as this process runs, not only while the mode runs. The system drops it at exit.
std::optional<InstanceLock>& process_instance_lock() {
  static std::optional<InstanceLock> held;
  return held;
}

Result<int> replace_self_for_test(const std::string& new_file) {
  const auto context = fmt::format("test self-replace with {}", new_file);
  UPD_TRY_ASSIGN(auto exe, locate_running_executable(context + ": locate running executable"));
  UPD_TRY_CONTEXT(platform::replace_executable(exe, new_file), context);
  return kExitSuccess;
}

// The entry's steps after parsing and opening the log.
Result<int> run_parsed(const std::vector<std::string>& raw, const Flags& flags, const FrontEnd& front_end) {
  if (flags.test_self_replace) return replace_self_for_test(*flags.test_self_replace);

  const ModeInfo& mode = mode_info(flags.mode);
  if (mode.takes_lock && !flags.elevated && !process_instance_lock()) {
    process_instance_lock() = acquire_instance_lock(raw);
    if (!process_instance_lock()) {
      // A second window: the open one comes to the front instead.
      if (flags.mode == Mode::Window && platform::request_activation(kWindowActivationName)) {
        log_info("an updater window is already open: brought it to the front");
        return kExitSuccess;
      }
      log_warn(kLockedMessage);
      platform::write_stderr(fmt::format("error: {}\n", kLockedMessage));
      return kExitLocked;
    }
  }

  if (mode.run) {
    platform::attach_parent_console();
    return mode.run(flags);
  }
  if (flags.mode == Mode::SplashCheck) {
    // The application reads every stdout line as an event: nothing is written
    // before the lock is held, and a busy lock is no error.
    if (!flags.parent_pid) return fail("--parent-pid is required");
    if (!process_instance_lock()) process_instance_lock() = acquire_instance_lock(raw);
    if (!process_instance_lock()) {
      log_info("another updater instance is running; splash-check yields");
      return kExitSuccess;
    }
    return run_splash_check(flags, front_end.splash_window);
  }
  if (!front_end.run_window) return fail("the updater window is not available in this build");
  return front_end.run_window(flags);
}

// An elevated copy started through pkexec has an empty environment: the user's own
// process hands it the variables that find the user's state, as "--elevated-env
// NAME=value" arguments. Only an elevated copy takes them, and only for the listed
// names, before anything (the log among them) reads the environment.
Result<void> take_elevated_environment(const format::ParsedArgs& args) {
  const std::string option(kElevatedEnvOption);
  const auto pairs = args.get_all(option.substr(2));
  if (pairs.empty()) return {};
  if (!args.has_flag("elevated")) return fail(fmt::format("{} is accepted only with --elevated", option));
  for (const auto& pair : pairs) {
    const auto equals = pair.find('=');
    if (equals == std::string::npos || equals == 0)
      return fail(fmt::format("{}: expected NAME=value, got '{}'", option, pair));
    const std::string name = pair.substr(0, equals);
    if (std::find(std::begin(platform::kElevatedEnvironmentNames), std::end(platform::kElevatedEnvironmentNames),
                  name) == std::end(platform::kElevatedEnvironmentNames))
      return fail(fmt::format("{}: {} is not handed to an elevated run", option, name));
  }
  for (const auto& pair : pairs) {
    const auto equals = pair.find('=');
    platform::set_env(pair.substr(0, equals), pair.substr(equals + 1));
  }
  return {};
}

Result<int> run_entry(const std::vector<std::string>& raw, const FrontEnd& front_end) {
  // A malformed command line is reported before anything is done, the log included.
  UPD_TRY_ASSIGN(const auto parsed, format::parse_args(raw, kOptionSyntax));
  UPD_TRY(take_elevated_environment(parsed));
  open_log();
  UPD_TRY_ASSIGN(const Flags flags, parse_flags(raw));
  for (const std::string& name : flags.args.unknown) log_warn(fmt::format("unknown option --{} ignored", name));
  return run_parsed(raw, flags, front_end);
}

}  // namespace

const std::vector<std::string>& process_arguments() { return stored_arguments(); }

void end_process_after_handover(int code) {
  close_log();
  platform::exit_process(code);
}

const ModeInfo& mode_info(Mode mode) {
  for (const ModeInfo& info : kModes)
    if (info.mode == mode) return info;
  return kModes[0];
}

std::string_view mode_name(Mode mode) { return mode_info(mode).log_name; }

std::string usage_text() {
  std::string text = fmt::format("quolatalk-updater {} - installs, updates, repairs and removes quolaTalk\n\nUsage:\n",
                                 kVersion);
  for (const ModeInfo& info : kModes)
    if (!info.usage.empty()) text += fmt::format("  {}\n", info.usage);
  text += "  quolatalk-updater --version | --help\n\nOptions:\n";
  text += options_usage() + "\n";
  // The exit codes, filled into lines of at most 90 characters.
  std::string line = "Exit codes:";
  for (std::size_t i = 0; i < std::size(kExitCodes); ++i) {
    const bool last = i + 1 == std::size(kExitCodes);
    const std::string item = fmt::format(" {} {}{}", kExitCodes[i].code, kExitCodes[i].meaning, last ? "." : ",");
    if (line.size() + item.size() > 90) {
      text += line + "\n";
      line = item.substr(1);
    } else {
      line += item;
    }
  }
  return text + line + "\n";
}

int run_process(const std::vector<std::string>& args, const FrontEnd& front_end) {
  stored_arguments() = args;
  platform::ignore_broken_pipes();
  if (format::wants_version(args)) {
    platform::attach_parent_console();
    platform::write_stdout(fmt::format("{}\n", kVersion));
    return kExitSuccess;
  }
  for (const auto& arg : args) {
    if (arg == "--help") {
      platform::attach_parent_console();
      platform::write_stdout(usage_text());
      return kExitSuccess;
    }
  }

  Result<int> outcome = fail("internal error");
  try {
    outcome = run_entry(args, front_end);
  } catch (const std::exception& e) {
    outcome = fail(fmt::format("internal error: {}", e.what()));
  } catch (...) {
    outcome = fail("internal error: unknown exception");
  }
  if (outcome) return *outcome;
  log_error(fmt::format("fatal: {}", outcome.error().message));
  platform::write_stderr(fmt::format("error: {}\n", outcome.error().message));
  return kExitFatal;
}

}  // namespace upd::engine
