// Runs a built executable as a real child process and collects what it printed.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace upd::test {

struct ProgramRun {
  int exit_code = -1;  // -1 when killed by a signal
  std::string out;
  std::string err;
};

struct ProgramOptions {
  // Variables to set (a value) or remove (nothing) on top of this process's environment.
  std::map<std::string, std::optional<std::string>> env;
  std::optional<std::filesystem::path> cwd;
};

// Options that point every per-user folder the updater uses (APPDATA, LOCALAPPDATA,
// ProgramFiles and the XDG runtime and state folders) below `dir`, so that a child
// touches nothing of the real user. The runtime folder is created.
ProgramOptions private_user_dirs(const std::filesystem::path& dir);

// Runs `program args...` and waits for it to end.
ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const ProgramOptions& options = {});

// A child that runs in the background while the test goes on.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const ProgramOptions& options = {});
  ~BackgroundProgram();  // kills the child if it still runs
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  int pid() const { return pid_; }
  // What it has written to standard output so far.
  std::string out_so_far() const;
  // Waits for the end and returns what it printed.
  ProgramRun wait();
  // The same when it ends within `limit`; nothing (and it keeps running) otherwise.
  std::optional<ProgramRun> wait_at_most(std::chrono::milliseconds limit);
  void kill_now(int signal_number);

 private:
  int pid_ = -1;
  std::filesystem::path out_file_, err_file_;
};

// The updater executable of this build.
std::filesystem::path updater_exe();

}  // namespace upd::test
