// Administrator rights: whether this process has them, starting a program with them
// through the system's consent prompt, and starting a program WITHOUT them from a
// process that has them (the chat application, a browser).
//
// POSIX: "elevated" means an effective user id of 0. A program is started as root
// through pkexec (polkit) with an argument vector, never through a shell. pkexec
// gives the program a clean environment and root's home, so the variables the child
// needs to find the same user's state are handed over through env(1), each resolved
// in this process first (so that root's own home plays no part): the display
// (DISPLAY, WAYLAND_DISPLAY, XAUTHORITY, XDG_RUNTIME_DIR) and the folders
// (XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME, XDG_DESKTOP_DIR, and APPDATA,
// LOCALAPPDATA, ProgramFiles where set). Nothing else passes: no PATH, no LD_*.
// pkexec's own exit codes: 126 the user dismissed the prompt, 127 not authorised.
// Windows: TokenElevation; ShellExecuteExW with the "runas" verb; explorer.exe to
// start a program with the desktop user's rights.
//
// Thread-safety: every function may be called from any thread; run_elevated blocks
// the calling thread until the elevated program ends.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace upd::platform {

// Whether this process runs with administrator rights. A failing query counts as no.
bool process_is_elevated();

// What became of an elevated start.
struct ElevatedRun {
  bool declined = false;  // the user dismissed the consent prompt; nothing ran
  int exit_code = 0;      // the program's exit code, when it ran
};

// Starts `program` with `args` with administrator rights and waits, without a time
// limit, for it to end. Errors: "pkexec not found in PATH: ..." (nothing to ask
// for the rights with), "pkexec: not authorised to run {program} (exit code 127)",
// or the system text when the start itself fails.
[[nodiscard]] Result<ElevatedRun> run_elevated(const std::filesystem::path& program,
                                               const std::vector<std::string>& args);

// The NAME=value pairs handed to an elevated program (see the top of this file).
std::vector<std::string> elevated_environment();

// Starts `program` with `args` and returns without waiting; the program runs in
// `working_dir` (this process's folder when empty), reads nothing from standard
// input and outlives this process. A `program` without a '/' is looked up in PATH.
//
// It runs with the rights of the desktop user, never with administrator rights that
// this process holds: on POSIX, an effective user id of 0 with an invoking user
// (PKEXEC_UID, else SUDO_UID, not 0) starts it as that user, with that user's groups,
// HOME, USER and LOGNAME. With `elevated` set (this process is an elevated copy) and
// no invoking user known, it refuses rather than start the program as root:
// "no user to start {} as (PKEXEC_UID and SUDO_UID are unset); not starting it as root".
// Errors: "{program} not found in PATH", or the system text of the failed start.
[[nodiscard]] Result<void> start_as_desktop_user(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args,
                                                 const std::filesystem::path& working_dir, bool elevated);

}  // namespace upd::platform
