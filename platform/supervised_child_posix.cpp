/*
 * Runs one child while the calling thread holds SIGINT, SIGTERM and SIGHUP blocked, so they stay
 * pending instead of ending this process. The loop checks the child every 100 ms and takes a
 * pending stop signal with sigtimedwait. Once a signal is taken, the child gets SIGTERM, then
 * about 50 ms rounds until the grace period ends, then SIGKILL and a blocking wait. Restore puts
 * the earlier mask back on every return.
 */
#include "platform/supervised_child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>

#include "platform/system_error.h"

extern char** environ;

namespace upd::platform {
namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// The child's exit code, -1 after a signal; nothing while it runs.
bool reap(pid_t pid, int options, int& exit_code) {
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, options);
    if (got == 0) return false;
    if (got < 0 && errno == EINTR) continue;
    exit_code = got > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
  }
}

// Takes one stop signal if it arrives within `wait`; 0 when none did.
int take_stop_signal(const sigset_t& set, std::chrono::milliseconds wait) {
  // For example, 2500 ms becomes 2 s and 500000000 ns.
  timespec timeout{static_cast<time_t>(wait.count() / 1000), static_cast<long>(wait.count() % 1000) * 1000000L};
  // A timeout returns -1, which becomes 0, so callers read 0 as no signal.
  const int signal = ::sigtimedwait(&set, nullptr, &timeout);
  return signal > 0 ? signal : 0;
}

}  // namespace

Result<SupervisedRun> run_supervised(const std::filesystem::path& program, const std::vector<std::string>& args,
                                     std::chrono::milliseconds grace) {
  const sigset_t set = stop_signals();
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &set, &previous);
  // Restore holds a reference to previous, which outlives it because it is declared first.
  struct Restore {
    const sigset_t& mask;
    ~Restore() { ::pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{previous};

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &set);
  ::posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
  const std::string program_text = program.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program_text.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program_text.c_str(), &actions, &attributes, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  // The spawn objects are destroyed before this check, so both paths release them.
  if (spawned != 0) return tl::unexpected(os_error(spawned));

  SupervisedRun run;
  for (;;) {
    // The child is checked before each wait, so a normal exit is seen within about 100 ms.
    if (reap(pid, WNOHANG, run.exit_code)) return run;
    if (const int signal = take_stop_signal(set, std::chrono::milliseconds(100))) {
      run.stop_signal = signal;
      break;
    }
  }
  // Asked to stop: the child stops too, and is gone before this returns.
  ::kill(pid, SIGTERM);
  // Time is counted in 50 ms steps rather than by the clock, and a stop signal ends a step early.
  // With the default 10 s, this makes at most 200 rounds.
  for (auto waited = std::chrono::milliseconds(0); waited < grace; waited += std::chrono::milliseconds(50)) {
    if (reap(pid, WNOHANG, run.exit_code)) return run;
    (void)take_stop_signal(set, std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  (void)reap(pid, 0, run.exit_code);
  return run;
}

}  // namespace upd::platform
