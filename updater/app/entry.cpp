#include "updater/app/entry.h"

#include <exception>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "platform/console.h"
#include "platform/process.h"
#include "platform/self_replace.h"
#include "updater/base/exit_codes.h"
#include "updater/app/instance_lock.h"
#include "updater/base/locations.h"
#include "updater/base/log.h"
#include "updater/app/modes.h"

namespace upd::engine {
namespace {

using format::ParsedArgs;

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

// Steps 4 to 9 of the entry, after parsing and opening the log.
Result<int> run_parsed(const std::vector<std::string>& raw, const ParsedArgs& args, const FrontEnd& front_end) {
  if (auto new_file = args.get("test-self-replace")) return replace_self_for_test(*new_file);

  if (args.has_flag("splash-check")) {
    if (!front_end.run_splash_check) return fail("--splash-check is not available in this build");
    return front_end.run_splash_check(args);
  }

  std::optional<Mode> mode;
  int mode_count = 0;
  for (auto [flag, m] : {std::pair{"check", Mode::Check}, {"apply", Mode::Apply}, {"verify", Mode::Verify}}) {
    if (args.has_flag(flag)) {
      ++mode_count;
      mode = m;
    }
  }
  if (mode_count > 1) return fail("only one of --check / --apply / --verify allowed");

  if (mode != Mode::Check && !args.has_flag("elevated") && !process_instance_lock()) {
    process_instance_lock() = acquire_instance_lock(raw);
    if (!process_instance_lock()) {
      log_warn(kLockedMessage);
      platform::write_stderr(fmt::format("error: {}\n", kLockedMessage));
      return kExitLocked;
    }
  }

  if (!mode) {
    if (!front_end.run_window) return fail("the updater window is not available in this build");
    return front_end.run_window(args);
  }

  platform::attach_parent_console();
  switch (*mode) {
    case Mode::Check:
      return run_check_mode(args);
    case Mode::Apply:
      return run_apply_mode(args);
    case Mode::Verify:
      return run_verify_mode(args);
  }
  return fail("unknown mode");
}

Result<int> run_entry(const std::vector<std::string>& raw, const FrontEnd& front_end) {
  UPD_TRY_ASSIGN(ParsedArgs args, format::parse_args(raw));
  open_log();
  return run_parsed(raw, args, front_end);
}

}  // namespace

const std::vector<std::string>& process_arguments() { return stored_arguments(); }

void end_process_after_handover(int code) {
  close_log();
  platform::exit_process(code);
}

std::string_view mode_name(Mode mode) {
  switch (mode) {
    case Mode::Check:
      return "Check";
    case Mode::Apply:
      return "Apply";
    case Mode::Verify:
      return "Verify";
  }
  return "?";
}

std::string usage_text() {
  return fmt::format(
      "quolatalk-updater {} - installs, updates, repairs and removes quolaTalk\n"
      "\n"
      "Usage:\n"
      "  quolatalk-updater [--lang en|ru] [--target DIR] [--uninstall]   open the updater window\n"
      "  quolatalk-updater --check --channel C [--json]                   check for an update (exit 10: available)\n"
      "  quolatalk-updater --apply --channel C [--force] [--pid N]        download and install the latest build\n"
      "  quolatalk-updater --verify --channel C [--build N] [--dry-run]   verify and repair (exit 12: problems found)\n"
      "  quolatalk-updater --version | --help\n"
      "\n"
      "Common options:\n"
      "  --channel C        release channel: stable, beta, nightly or test\n"
      "  --platform P       platform name (default win32-x64)\n"
      "  --target DIR       installation directory (default: discovered)\n"
      "  --base-url URL     use this update node; needs --pubkey\n"
      "  --pubkey HEX       trust this Ed25519 public key (repeatable)\n"
      "\n"
      "Exit codes: 0 success, 1 error, 3 another updater is running, 10 update available,\n"
      "12 problems found by --verify --dry-run.\n",
      kVersion);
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
