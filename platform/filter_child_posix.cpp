// One poll loop feeds the child's standard input and drains its standard output, so
// that neither side waits on a full pipe whatever order the child reads and writes in.
#include "platform/filter_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/spawn_posix.h"
#include "platform/system_error.h"

namespace upd::platform {

Result<FilterRun> run_filter(const std::filesystem::path& program, const std::vector<std::string>& args,
                             std::string_view input, std::chrono::milliseconds timeout) {
  // Close-on-exec keeps both pipes out of the child except for the copies made as its descriptors
  // 0 and 1.
  int in_fds[2];
  int out_fds[2];
  if (::pipe2(in_fds, O_CLOEXEC) != 0) return tl::unexpected(os_error(errno));
  if (::pipe2(out_fds, O_CLOEXEC) != 0) {
    // errno is saved before close can change it.
    const int code = errno;
    ::close(in_fds[0]);
    ::close(in_fds[1]);
    return tl::unexpected(os_error(code));
  }
  Result<pid_t> pid = [&] {
    SpawnSetup setup;
    ::posix_spawn_file_actions_adddup2(setup.actions(), in_fds[0], 0);
    ::posix_spawn_file_actions_adddup2(setup.actions(), out_fds[1], 1);
    ::posix_spawn_file_actions_addclosefrom_np(setup.actions(), 3);
    // Descriptors from 3 up are closed in the child, so it inherits only its standard streams.
    reset_signals(setup.attributes(), 0);
    return spawn(program, args, setup);
  }();
  ::close(in_fds[0]);
  ::close(out_fds[1]);
  int write_end = in_fds[1];
  const int read_end = out_fds[0];
  // The child's ends are already closed here, so end of file on read_end arrives when the child's
  // output closes.
  if (!pid) {
    ::close(write_end);
    ::close(read_end);
    return tl::unexpected(pid.error());
  }
  ::fcntl(write_end, F_SETFL, ::fcntl(write_end, F_GETFL) | O_NONBLOCK);
  ::fcntl(read_end, F_SETFL, ::fcntl(read_end, F_GETFL) | O_NONBLOCK);

  FilterRun run;
  std::size_t written = 0;
  bool reading = true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Empty input: closing at once lets the child see end of input.
  if (input.empty()) {
    ::close(write_end);
    write_end = -1;
  }
  while (reading || write_end >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timed_out = true;
      break;
    }
    pollfd entries[2] = {{read_end, static_cast<short>(reading ? POLLIN : 0), 0},
                         {write_end, POLLOUT, 0}};
    // Each wait lasts at most 100 ms so the deadline is checked often; with the input closed only
    // the first entry is polled.
    const int ready = ::poll(entries, write_end >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    if (ready < 0 && errno != EINTR) break;
    if (reading && (entries[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buffer[4096];
      const ssize_t n = ::read(read_end, buffer, sizeof buffer);
      if (n > 0) {
        // Output past kMaxFilterOutput is read and dropped, so the child never blocks on a full
        // pipe: with 65,000 bytes kept and 4,096 read, 536 are appended.
        const std::size_t room = kMaxFilterOutput - std::min(kMaxFilterOutput, run.out.size());
        run.out.append(buffer, std::min(room, static_cast<std::size_t>(n)));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        reading = false;
      }
    }
    if (write_end >= 0 && (entries[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // An error or hang-up without room to write counts as a failed write and closes the input.
      const ssize_t n = (entries[1].revents & POLLOUT)
                            ? ::write(write_end, input.data() + written, input.size() - written)
                            : -1;
      if (n > 0) written += static_cast<std::size_t>(n);
      // A child that closed its input (or never reads it) ends the writing.
      if (written == input.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        ::close(write_end);
        write_end = -1;
      }
    }
  }
  if (write_end >= 0) ::close(write_end);
  ::close(read_end);
  int status = 0;
  // Killing and then waiting reaps the child, so no exited process is left behind.
  if (run.timed_out) ::kill(*pid, SIGKILL);
  while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  // An exit code only for a normal exit within the deadline.
  run.exit_code = !run.timed_out && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace upd::platform
