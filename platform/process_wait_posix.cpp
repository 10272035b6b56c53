/*
 * Waits on a pidfd, which becomes readable when the process ends. When a pidfd cannot be opened or
 * polled, it probes the process with signal 0 every 50 ms instead.
 */
#include "platform/process_wait.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace upd::platform {
namespace {

// Signal 0 only checks; EPERM means the process exists but this process may not signal it.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

ProcessWait poll_by_signal(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (process_exists(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return ProcessWait::TimedOut;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ProcessWait::Exited;
}

}  // namespace

ProcessWait wait_for_process_exit(std::uint32_t pid_value, std::chrono::milliseconds timeout) {
  const auto pid = static_cast<pid_t>(pid_value);
  // A pid of 0 or below would address process groups in kill, so it is refused.
  if (pid <= 0 || !process_exists(pid)) return ProcessWait::NotFound;
#ifdef SYS_pidfd_open
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd entry{fd, POLLIN, 0};
    int rc;
    do {
      rc = ::poll(&entry, 1, static_cast<int>(timeout.count()));
    } while (rc < 0 && errno == EINTR);
    ::close(fd);
    if (rc > 0) return ProcessWait::Exited;
    if (rc == 0) return ProcessWait::TimedOut;
  } else if (errno == ESRCH) {
    return ProcessWait::NotFound;
  }
#endif
  return poll_by_signal(pid, timeout);
}

}  // namespace upd::platform
