// Acts as the chat application does at its start: runs the updater's splash check
// with its own process id and a pipe on the updater's stdout, and reads the event
// lines as they come.
//
//   splash_caller <updater> [options...]
//     Starts "<updater> --splash-check [options...] --parent-pid <own pid>", copies
//     every line it reads to its own stdout at once, and ends with the updater's exit
//     code (128 + signal when it was killed). On "accepted" it makes way for the
//     update: it exits 0 at once and leaves the updater running.
//   splash_caller            (no arguments: the application started again)
//     Appends "relaunched\n" to the file named by SPLASH_CALLER_RECORD and exits 0.
//
// With SPLASH_CALLER_RECORD set, the first form also appends "made way\n" there
// when it exits on "accepted". splash_caller_win.cpp is the same reader for Windows.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/splash_events.h"

namespace {

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    splash::record("relaunched");
    return 0;
  }
  std::vector<std::string> args = {argv[1], "--splash-check"};
  for (int i = 2; i < argc; ++i) args.emplace_back(argv[i]);
  args.emplace_back("--parent-pid");
  args.push_back(std::to_string(getpid()));

  int fds[2];
  if (pipe(fds) != 0) return 100;
  const pid_t child = fork();
  if (child < 0) return 101;
  if (child == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv_out;
    for (auto& arg : args) argv_out.push_back(arg.data());
    argv_out.push_back(nullptr);
    execv(argv_out[0], argv_out.data());
    _exit(127);
  }
  close(fds[1]);

  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
      if (splash::on_event(line) == splash::Action::MakeWay) {
        splash::record("made way");
        std::_Exit(0);  // the updater keeps running and waits for this process to end
      }
    }
  }
  // A partial last line is passed on as it is, so that a test sees it.
  std::fwrite(pending.data(), 1, pending.size(), stdout);
  std::fflush(stdout);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return exit_code_of(status);
}
