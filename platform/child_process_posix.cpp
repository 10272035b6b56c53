// posix_spawn rather than fork: no code of ours runs between fork and exec, and the
// child's descriptors are set up by the file actions alone. The program is executed
// directly (posix_spawn, not posix_spawnp): no PATH search and no shell.
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/spawn_posix.h"
#include "platform/system_error.h"

namespace upd::platform {
namespace {

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Reads what is available without blocking; false once the pipe is at its end.
bool drain(int fd, std::string& out) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      const std::size_t room = kMaxCapturedBytes - std::min(out.size(), kMaxCapturedBytes);
      out.append(buffer, std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

}  // namespace

Result<CapturedRun> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 std::chrono::milliseconds timeout, std::chrono::milliseconds poll) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return tl::unexpected(os_error(errno));
  const int read_end = pipe_fds[0];
  const int write_end = pipe_fds[1];
  // Only our end polls without blocking; the child's stdout stays a normal pipe.
  ::fcntl(read_end, F_SETFL, ::fcntl(read_end, F_GETFL) | O_NONBLOCK);

  SpawnSetup setup;
  ::posix_spawn_file_actions_addopen(setup.actions(), 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(setup.actions(), write_end, 1);
  ::posix_spawn_file_actions_addopen(setup.actions(), 2, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addclosefrom_np(setup.actions(), 3);
  reset_signals(setup.attributes(), 0);
  auto pid = spawn(program, args, setup);
  ::close(write_end);
  if (!pid) {
    ::close(read_end);
    return tl::unexpected(pid.error());
  }

  // Reading at every poll keeps a chatty child from blocking on a full pipe.
  CapturedRun run;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool open = true;
  for (;;) {
    if (open) {
      pollfd entry{read_end, POLLIN, 0};
      (void)::poll(&entry, 1, static_cast<int>(poll.count()));
      open = drain(read_end, run.out);
    } else {
      ::usleep(static_cast<useconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(poll).count()));
    }
    int status = 0;
    const pid_t done = ::waitpid(*pid, &status, WNOHANG);
    if (done == *pid) {
      if (open) (void)drain(read_end, run.out);  // what the child wrote just before exiting
      run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill_and_reap(*pid);
      run.timed_out = true;
      break;
    }
  }
  ::close(read_end);
  return run;
}

Result<int> run_to_end(const std::filesystem::path& program, const std::vector<std::string>& args) {
  SpawnSetup setup;
  ::posix_spawn_file_actions_addopen(setup.actions(), 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addclosefrom_np(setup.actions(), 3);
  reset_signals(setup.attributes(), 0);
  auto pid = spawn(program, args, setup);
  if (!pid) return tl::unexpected(pid.error());
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) return tl::unexpected(os_error(errno));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Result<void> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  SpawnSetup setup;
  ::posix_spawn_file_actions_addopen(setup.actions(), 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addclosefrom_np(setup.actions(), 3);
  reset_signals(setup.attributes(), POSIX_SPAWN_SETSID);
  auto pid = spawn(program, args, setup);
  if (!pid) return tl::unexpected(pid.error());
  return {};
}

Result<void> remove_tree_in_background(const std::filesystem::path& folder) {
  SpawnSetup setup;
  ::posix_spawn_file_actions_addopen(setup.actions(), 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(setup.actions(), 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(setup.actions(), 2, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addclosefrom_np(setup.actions(), 3);
  reset_signals(setup.attributes(), POSIX_SPAWN_SETSID);
  auto pid = spawn("/bin/rm", {"-rf", "--one-file-system", "--", folder.string()}, setup);
  if (!pid) return tl::unexpected(pid.error());
  // Nobody waits for the removal; this thread only keeps it from staying a zombie
  // while we run (after we end, the system reaps it).
  std::thread([child = *pid] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace upd::platform
