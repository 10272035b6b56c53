// The modes of the process, in one table that drives dispatch, the instance lock and
// the usage text, and the procedures of the command-line modes. Every procedure
// returns an exit code (exit_codes.h) or one error message for the entry to report.
#pragma once

#include <string_view>

#include "platform/result.h"
#include "updater/base/flags.h"

namespace upd::engine {

[[nodiscard]] Result<int> run_check_mode(const Flags& flags);
[[nodiscard]] Result<int> run_apply_mode(const Flags& flags);
[[nodiscard]] Result<int> run_verify_mode(const Flags& flags);

// The option that chooses a mode is its row in kOptions (updater/base/flags.h).
struct ModeInfo {
  Mode mode;
  std::string_view log_name;  // how the mode prints in the log
  bool takes_lock;            // the entry takes the instance lock first (not with --elevated)
  std::string_view usage;     // its line in the --help text ("" for none)
  Result<int> (*run)(const Flags&);  // nullptr: the window's half of the program runs it
};

inline constexpr ModeInfo kModes[] = {
    {Mode::Window, "Window", true,
     "quolatalk-updater [--lang en|ru] [--target DIR] [--uninstall]   open the updater window",
     nullptr},
    {Mode::SplashCheck, "SplashCheck", false, "", nullptr},  // locks by itself
    {Mode::Check, "Check", false,
     "quolatalk-updater --check --channel C [--json]                   check for an update (exit 10: available)",
     run_check_mode},
    {Mode::Apply, "Apply", true,
     "quolatalk-updater --apply --channel C [--force] [--pid N]        download and install the latest build",
     run_apply_mode},
    {Mode::Verify, "Verify", true,
     "quolatalk-updater --verify --channel C [--build N] [--dry-run]   verify and repair (exit 12: problems found)",
     run_verify_mode},
};

const ModeInfo& mode_info(Mode mode);

// "Check", "Apply", "Verify": how a mode prints in the log.
std::string_view mode_name(Mode mode);

}  // namespace upd::engine
