// Administrator rights: whether this process has them, starting a program with them
// through the system's consent prompt, and starting a program WITHOUT them from a
// process that has them (the chat application, a browser).
//
// POSIX: "elevated" means an effective user id of 0. A program is started as root
// through pkexec (polkit) with an argument vector, never through a shell, and pkexec
// starts the program itself, so that its consent prompt names that program and its
// arguments. pkexec gives the program a clean environment and root's home; what the
// program needs to find the same user's state is read here (elevated_environment) and
// handed over by the caller as arguments, which the elevated program takes for the
// names of kElevatedEnvironmentNames only: the display (DISPLAY, WAYLAND_DISPLAY,
// XAUTHORITY, XDG_RUNTIME_DIR) and the folders (XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_STATE_HOME, XDG_DESKTOP_DIR, and APPDATA, LOCALAPPDATA, ProgramFiles where set).
// Nothing else passes: no PATH, no LD_*.
// pkexec's own exit codes: 126 the user dismissed the prompt, 127 not authorised.
// Windows: TokenElevation; ShellExecuteExW with the "runas" verb; explorer.exe to
// start a program with the desktop user's rights.
//
// Thread-safety: every function may be called from any thread; run_elevated blocks
// the calling thread until the elevated program ends.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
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
// limit, for it to end. `started`, when given, is called on this thread once the
// system reports the program started with the rights (the user consented): on
// Windows when ShellExecuteExW returns. pkexec asks for consent inside the program it
// starts, so on POSIX it is not known here and `started` is never called; there the
// program shares our standard streams and speaks for itself. Errors: "pkexec not
// found in PATH: ..." (nothing to ask for the rights with: ErrorKind::NoConsentPrompt),
// "pkexec: not authorised to run {program} (exit code 127)", or the system text when
// the start itself fails.
[[nodiscard]] Result<ElevatedRun> run_elevated(const std::filesystem::path& program,
                                               const std::vector<std::string>& args,
                                               const std::function<void()>& started = {});

// The name of the program that asks for administrator rights, as a person would look
// for it to install it: "pkexec" (POSIX); "User Account Control" (Windows, where it is
// part of the system).
const char* consent_prompt_program();

// The program's path with every link resolved, when neither the program nor any folder
// above it can be changed by anyone but an administrator; an elevated process starts a
// program of its own (a successor, an installed updater) only by the path returned, so
// that nobody can put their own program in its place meanwhile.
// POSIX: each is owned by root, and writable by no group but root's and by no other
// user (a folder with the sticky bit, such as /tmp, may be writable by all: nobody but
// root may rename or remove what root has in it). Windows: each has the Administrators
// group, SYSTEM or TrustedInstaller as its owner, and its access list grants no right
// to write, append, delete or change its owner or access to any other account.
// Errors: "{program} can be changed by a non-administrator ({file or folder})", or the
// system text when the program cannot be found.
[[nodiscard]] Result<std::filesystem::path> admin_only_program(const std::filesystem::path& program);

// The environment variables an elevated copy of the updater may be handed (see the
// top of this file): the one list of them.
inline constexpr std::string_view kElevatedEnvironmentNames[] = {
    "DISPLAY",       "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "XAUTHORITY", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
    "XDG_STATE_HOME", "XDG_DESKTOP_DIR", "APPDATA",        "LOCALAPPDATA", "ProgramFiles"};

// Sets an environment variable of this process, for what it reads and starts later (the
// elevated copy takes what it was handed). Only while one thread runs, at the start.
void set_env(const std::string& name, const std::string& value);

// The NAME=value pairs to hand to an elevated program, each resolved in this process
// (see the top of this file); every name is one of kElevatedEnvironmentNames. Windows,
// where the elevated program keeps the environment: none.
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
