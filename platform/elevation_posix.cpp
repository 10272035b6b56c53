// pkexec is the desktop's own way to ask for root: it shows the polkit prompt of the
// session's authentication agent (or asks on the terminal) and runs the program with
// an argument vector. The program is pkexec's own argument, so the prompt names it;
// pkexec clears the environment, so what the program needs of it travels as arguments.
//
// Starting a program as the desktop user from root needs more than posix_spawn can
// do (a change of user), so it forks: everything the child needs (argument and
// environment vectors, the user's groups) is prepared before the fork, and the child
// makes system calls only. A second fork detaches the program from us; a pipe that
// closes on exec tells the parent whether the program started.
#include "platform/elevation.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "platform/new_file_posix.h"
#include "platform/shortcuts.h"
#include "platform/system_error.h"

extern char** environ;

namespace upd::platform {
namespace {

namespace fs = std::filesystem;

constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorised = 127;

std::optional<std::string> non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool is_executable_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program itself when it names a path; else the first executable of that name
// in PATH (or in /usr/bin:/bin when PATH is unset).
std::optional<fs::path> find_program(const fs::path& program) {
  const std::string text = program.string();
  if (text.find('/') != std::string::npos) return program;
  const std::string search = non_empty_env("PATH").value_or("/usr/bin:/bin");
  std::string_view rest = search;
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      fs::path candidate = fs::path(std::string(dir)) / text;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// A null-terminated vector of pointers into `texts`, which must outlive it.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// The user to become in the child, with everything looked up before the fork.
struct UserSwitch {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

Result<UserSwitch> look_up_user(uid_t uid, std::vector<std::string>& environment) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int code = 0;
  while ((code = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
    buffer.resize(buffer.size() * 2);
  if (found == nullptr) {
    if (code != 0) return fail_os(fmt::format("look up user id {}", uid), code);
    return fail(fmt::format("look up user id {}: no such user", uid));
  }
  UserSwitch user{uid, entry.pw_gid, {}};
  int count = 32;
  user.groups.resize(static_cast<std::size_t>(count));
  while (::getgrouplist(entry.pw_name, entry.pw_gid, user.groups.data(), &count) < 0)
    user.groups.resize(static_cast<std::size_t>(count));
  user.groups.resize(static_cast<std::size_t>(count));

  // The user's own identity, and none of the variables that describe root's.
  std::erase_if(environment, [](const std::string& pair) {
    for (std::string_view name : {"HOME=", "USER=", "LOGNAME=", "PKEXEC_UID=", "SUDO_UID=", "SUDO_GID=",
                                  "SUDO_USER=", "SUDO_COMMAND="})
      if (pair.starts_with(name)) return true;
    return false;
  });
  environment.push_back(std::string("HOME=") + entry.pw_dir);
  environment.push_back(std::string("USER=") + entry.pw_name);
  environment.push_back(std::string("LOGNAME=") + entry.pw_name);
  return user;
}

// Where the detached child failed, sent through the pipe before it exits.
struct ChildFailure {
  int step = 0;  // 1 change of user, 2 working folder, 3 exec
  int code = 0;
};

[[noreturn]] void child_fail(int pipe_fd, int step) {
  const ChildFailure failure{step, errno};
  (void)!::write(pipe_fd, &failure, sizeof failure);
  ::_exit(127);
}

void mark_descriptors_close_on_exec() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  const long max = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
  for (int fd = 3; fd < max; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace

bool process_is_elevated() { return ::geteuid() == 0; }

void set_env(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

Result<fs::path> admin_only_program(const fs::path& program) {
  char* real = ::realpath(program.c_str(), nullptr);
  if (real == nullptr) return tl::unexpected(os_error(errno));
  const fs::path resolved(real);
  std::free(real);
  for (fs::path at = resolved;; at = at.parent_path()) {
    struct stat info {};
    if (::lstat(at.c_str(), &info) != 0) return tl::unexpected(os_error(errno));
    const bool sticky_folder = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
    const bool others_write = (info.st_mode & S_IWOTH) != 0 && !sticky_folder;
    const bool group_write = (info.st_mode & S_IWGRP) != 0 && info.st_gid != 0 && !sticky_folder;
    if (info.st_uid != 0 || others_write || group_write)
      return fail(fmt::format("{} can be changed by a non-administrator ({})", program.string(), at.string()));
    if (at == at.parent_path()) break;
  }
  return resolved;
}

std::vector<std::string> elevated_environment() {
  std::vector<std::string> pairs;
  auto add = [&](const char* name, const std::optional<std::string>& value) {
    if (value) pairs.push_back(fmt::format("{}={}", name, *value));
  };
  const auto home = non_empty_env("HOME");
  auto under_home = [&](const char* name, const char* fallback) -> std::optional<std::string> {
    if (auto value = non_empty_env(name)) return value;
    if (home) return (fs::path(*home) / fallback).string();
    return std::nullopt;
  };

  const auto display = non_empty_env("DISPLAY");
  add("DISPLAY", display);
  add("WAYLAND_DISPLAY", non_empty_env("WAYLAND_DISPLAY"));
  add("XDG_RUNTIME_DIR", non_empty_env("XDG_RUNTIME_DIR"));
  auto xauthority = non_empty_env("XAUTHORITY");
  std::error_code ignored;
  if (!xauthority && display && home && fs::exists(fs::path(*home) / ".Xauthority", ignored))
    xauthority = (fs::path(*home) / ".Xauthority").string();
  add("XAUTHORITY", xauthority);

  add("XDG_CONFIG_HOME", under_home("XDG_CONFIG_HOME", ".config"));
  add("XDG_DATA_HOME", under_home("XDG_DATA_HOME", ".local/share"));
  add("XDG_STATE_HOME", under_home("XDG_STATE_HOME", ".local/state"));
  if (auto desktop = desktop_dir()) add("XDG_DESKTOP_DIR", desktop->string());
  for (const char* name : {"APPDATA", "LOCALAPPDATA", "ProgramFiles"}) add(name, non_empty_env(name));
  return pairs;
}

const char* consent_prompt_program() { return "pkexec"; }

Result<ElevatedRun> run_elevated(const fs::path& program, const std::vector<std::string>& args,
                                 const std::function<void()>& /*started: consent is known only to the child*/) {
  const auto pkexec = find_program("pkexec");
  if (!pkexec)
    return fail(ErrorKind::NoConsentPrompt,
                "pkexec not found in PATH: install polkit's pkexec (Debian package pkexec) to get administrator "
                "rights");
  // pkexec program args...
  std::vector<std::string> argv_texts{pkexec->string(), program.string()};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  auto argv = pointers(argv_texts);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  const int code = ::posix_spawn(&pid, argv_texts[0].c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (code != 0) return fail_os(fmt::format("start {}", argv_texts[0]), code);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail_os("wait for pkexec", errno);
  }
  if (!WIFEXITED(status)) return fail(fmt::format("pkexec ended by signal {}", WTERMSIG(status)));
  const int exit_code = WEXITSTATUS(status);
  if (exit_code == kPkexecDismissed) return ElevatedRun{true, 0};
  if (exit_code == kPkexecNotAuthorised)
    return fail(fmt::format("pkexec: not authorised to run {} (exit code {})", program.string(), exit_code));
  return ElevatedRun{false, exit_code};
}

Result<void> start_as_desktop_user(const fs::path& program, const std::vector<std::string>& args,
                                   const fs::path& working_dir, bool elevated) {
  const auto resolved = find_program(program);
  if (!resolved) return fail(fmt::format("{} not found in PATH", program.string()));

  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  std::optional<UserSwitch> user;
  if (::geteuid() == 0) {
    if (auto uid = invoking_user()) {
      UPD_TRY_ASSIGN(user, look_up_user(*uid, environment));
    } else if (elevated) {
      return fail(fmt::format("no user to start {} as (PKEXEC_UID and SUDO_UID are unset); not starting it as root",
                              resolved->string()));
    }
  }

  std::vector<std::string> argv_texts{resolved->string()};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  auto argv = pointers(argv_texts);
  auto envp = pointers(environment);
  const std::string program_text = resolved->string();
  const std::string dir_text = working_dir.string();

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail_os("create pipe", errno);
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int error = errno;
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return fail_os("fork", error);
  }
  if (middle == 0) {
    // The middle child: a session of its own, then the program's process, then gone,
    // so that the program is nobody's zombie and outlives us.
    ::close(pipe_fds[0]);
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 127 : 0);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0 && null_fd != 0) {
      ::dup2(null_fd, 0);
      ::close(null_fd);
    }
    mark_descriptors_close_on_exec();
    if (user) {
      if (::setgroups(user->groups.size(), user->groups.data()) != 0) child_fail(pipe_fds[1], 1);
      if (::setresgid(user->gid, user->gid, user->gid) != 0) child_fail(pipe_fds[1], 1);
      if (::setresuid(user->uid, user->uid, user->uid) != 0) child_fail(pipe_fds[1], 1);
    }
    if (!dir_text.empty() && ::chdir(dir_text.c_str()) != 0) child_fail(pipe_fds[1], 2);
    ::execve(program_text.c_str(), argv.data(), envp.data());
    child_fail(pipe_fds[1], 3);
  }

  ::close(pipe_fds[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  ChildFailure failure;
  ssize_t got = 0;
  do {
    got = ::read(pipe_fds[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  ::close(pipe_fds[0]);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    switch (failure.step) {
      case 1: return fail_os(fmt::format("change to user id {}", user ? user->uid : 0), failure.code);
      case 2: return fail_os(fmt::format("enter {}", dir_text), failure.code);
      default: return tl::unexpected(os_error(failure.code));
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail("could not start a process (fork failed)");
  return {};
}

}  // namespace upd::platform
