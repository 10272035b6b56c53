#include "tests/support/run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/temp_dir.h"

namespace upd::test {
namespace {

std::filesystem::path capture_file(const char* stream) {
  static int counter = 0;
  std::filesystem::path dir = std::filesystem::temp_directory_path();
  if (const char* base = std::getenv("UPD_TEST_TMP"); base && *base) dir = base;
  return dir / ("capture-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" + stream);
}

int start(const std::filesystem::path& program, const std::vector<std::string>& args, const ProgramOptions& options,
          const std::filesystem::path& out, const std::filesystem::path& err) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Child: redirect the streams, adjust the environment, exec.
  int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int null_fd = ::open("/dev/null", O_RDONLY);
  ::dup2(null_fd, 0);
  ::dup2(out_fd, 1);
  ::dup2(err_fd, 2);
  for (const auto& [name, value] : options.env) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  if (options.cwd && ::chdir(options.cwd->c_str()) != 0) ::_exit(127);
  std::vector<char*> argv;
  std::string program_text = program.string();
  argv.push_back(program_text.data());
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(program_text.c_str(), argv.data());
  ::_exit(127);
}

ProgramRun collected(int status, const std::filesystem::path& out, const std::filesystem::path& err) {
  ProgramRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_text(out);
  run.err = read_text(err);
  std::error_code ec;
  std::filesystem::remove(out, ec);
  std::filesystem::remove(err, ec);
  return run;
}

ProgramRun collect(int pid, const std::filesystem::path& out, const std::filesystem::path& err) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return collected(status, out, err);
}

}  // namespace

ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const ProgramOptions& options) {
  const auto out = capture_file("out");
  const auto err = capture_file("err");
  return collect(start(program, args, options, out, err), out, err);
}

BackgroundProgram::BackgroundProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                                     const ProgramOptions& options)
    : out_file_(capture_file("out")), err_file_(capture_file("err")) {
  pid_ = start(program, args, options, out_file_, err_file_);
}

BackgroundProgram::~BackgroundProgram() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    (void)collect(pid_, out_file_, err_file_);
  }
}

ProgramRun BackgroundProgram::wait() {
  ProgramRun run = collect(pid_, out_file_, err_file_);
  pid_ = -1;
  return run;
}

std::optional<ProgramRun> BackgroundProgram::wait_at_most(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return collected(status, out_file_, err_file_);
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string BackgroundProgram::out_so_far() const { return read_text(out_file_); }

void BackgroundProgram::kill_now(int signal_number) {
  if (pid_ > 0) ::kill(pid_, signal_number);
}

ProgramOptions private_user_dirs(const std::filesystem::path& dir) {
  ProgramOptions options;
  options.env["APPDATA"] = (dir / "appdata").string();
  options.env["LOCALAPPDATA"] = (dir / "local").string();
  options.env["ProgramFiles"] = (dir / "pf").string();
  options.env["XDG_RUNTIME_DIR"] = (dir / "run").string();
  options.env["XDG_STATE_HOME"] = (dir / "state").string();
  std::filesystem::create_directories(dir / "run");
  return options;
}

std::filesystem::path updater_exe() { return UPD_UPDATER_EXE; }

}  // namespace upd::test
