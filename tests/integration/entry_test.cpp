// The process entry as users meet it: the real executable, its streams, exit codes
// and the instance lock between real processes.
#include <chrono>
#include <memory>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/release_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_node.h"

namespace upd::test {
namespace {

// The exact refusal message of a second instance. The tests match it twice: as the final "error:"
// line on stderr and inside the WARN log record that also appears on stderr.
constexpr const char* kLocked = "another quolaTalk updater instance is already running";

// The processes a test starts all get user folders under one temporary directory, so their config,
// logs and state stay apart from those of other tests.
class EntryTest : public ::testing::Test {
 protected:
  // Every child gets options built from the same dir_. The lock holder, the updater runs and
  // log_text therefore all see the same user folders.
  ProgramOptions isolated() const { return private_user_dirs(dir_.path()); }
  // Runs the updater executable to completion and returns its exit code and its captured stdout
  // and stderr.
  ProgramRun updater(const std::vector<std::string>& args) { return run_program(updater_exe(), args, isolated()); }

  // Starts a process that holds the instance lock for `hold_ms` and waits until it does.
  std::unique_ptr<BackgroundProgram> hold_lock(int hold_ms) {
    // Each holder gets its own ready-file name from the counter (ready-1, ready-2, ...). A file
    // left by an earlier holder in the same test can then never pass for the new one's signal.
    const auto ready = dir_ / ("ready-" + std::to_string(++holders_));
    // The helper takes the ready-file path and the hold time in milliseconds as its two arguments.
    // It runs in the background while the test goes on, and the returned pointer owns it.
    auto holder = std::make_unique<BackgroundProgram>(
        UPD_LOCK_HOLDER_EXE, std::vector<std::string>{ready.string(), std::to_string(hold_ms)}, isolated());
    // Polls every 10 ms, up to 3000 times, which gives a holder about 30 seconds. The helper
    // creates the file only after it has the lock, so the file's existence means the lock is held.
    for (int i = 0; i < 3000 && !std::filesystem::exists(ready); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // EXPECT rather than ASSERT: the holder is still returned, and the later exit-code
    // expectations then fail visibly as well.
    EXPECT_TRUE(std::filesystem::exists(ready)) << "lock holder did not start";
    return holder;
  }

  // The log path inside the private appdata folder, where the updater writes its log when run with
  // isolated() folders.
  std::string log_text() const { return read_text(dir_ / "appdata/quolaTalk/updater/logs/updater.log"); }

  // Root for the user folders, ready files and executable copies of one test.
  TempDir dir_;
  // Starts at 0, so the first ready file is ready-1.
  int holders_ = 0;
};

// --version wins wherever it stands, even where the rest would be a parse error: after an option
// that lacks its value ("--channel --version") or after a stray positional.
TEST_F(EntryTest, VersionAnywhereWinsBeforeParsing) {
  for (auto args :
       {std::vector<std::string>{"--version"}, {"--channel", "--version"}, {"stray", "--check", "--version"}}) {
    auto run = updater(args);
    EXPECT_EQ(run.exit_code, 0);
    // The version goes alone to stdout, ending in a newline.
    EXPECT_EQ(run.out, "0.2.0\n");
    EXPECT_EQ(run.err, "");
  }
  // The log lives under appdata, so a missing appdata folder shows that --version never opened it.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "appdata")) << "--version must not open the log";
}

// --help wins over a mode flag given with it.
TEST_F(EntryTest, HelpPrintsUsage) {
  auto run = updater({"--check", "--help"});
  EXPECT_EQ(run.exit_code, 0);
  // rfind with position 0 is a starts-with test: the usage text opens with the program name and
  // its version.
  EXPECT_EQ(run.out.rfind("quolatalk-updater 0.2.0", 0), 0u);
  EXPECT_NE(run.out.find("--verify"), std::string::npos);
}

// Each bad command line gives exit 1, nothing on stdout, a final "error: <message>" line on
// stderr, and the same message as a fatal ERROR log record.
TEST_F(EntryTest, FatalErrorsGoToStderrAndTheLogWithExitOne) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"stable"}, "unexpected positional argument 'stable'"},
      {{"--check", "--channel"}, "--channel requires a value"},
      {{"--check", "--apply", "--channel", "stable"}, "only one of --check / --apply / --verify allowed"},
      {{"--verify", "--check", "--apply"}, "only one of --check / --apply / --verify allowed"},
      // Refused before anything is done: no verification, let alone a repair.
      {{"--verify", "--dry-run=true", "--channel", "stable"},
       "--dry-run takes no value: write --dry-run, not --dry-run=true"},
  };
  for (const auto& c : cases) {
    // All cases share one set of expectations, so the trace labels each failure with its case's
    // message.
    SCOPED_TRACE(c.message);
    auto run = updater(c.args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    // ends_with: the error line must be the last thing written to stderr, after any log records.
    EXPECT_TRUE(run.err.ends_with(fmt::format("error: {}\n", c.message))) << run.err;
    // The log record " | ERROR | fatal: <message>" is searched for inside stderr, so log records
    // are echoed there too.
    EXPECT_NE(run.err.find(fmt::format(" | ERROR | fatal: {}\n", c.message)), std::string::npos) << run.err;
  }
  // The log file itself must also hold the record. Two cases produce this message, and the file is
  // read after both have run.
  EXPECT_NE(log_text().find(" | ERROR | fatal: only one of --check / --apply / --verify allowed"), std::string::npos);
}

// While another process holds the lock, --apply, --verify and a run without a mode each exit with
// 3 and log the refusal as a WARN.
TEST_F(EntryTest, ASecondInstanceIsRefusedWithExitThree) {
  // One minute is far longer than this test takes, so the lock stays held for every run below.
  auto holder = hold_lock(60'000);
  // The empty argument list covers a run given no mode at all.
  for (auto args : {std::vector<std::string>{"--apply", "--channel", "stable"},
                    {"--verify", "--channel", "stable"},
                    {}}) {
    auto run = updater(args);
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_TRUE(run.err.ends_with(fmt::format("error: {}\n", kLocked))) << run.err;
    EXPECT_NE(run.err.find(fmt::format(" | WARN | {}\n", kLocked)), std::string::npos);
  }
  // --check takes no lock, nor does an elevated child.
  for (auto args : {std::vector<std::string>{"--check", "--channel", "stable"},
                    {"--apply", "--elevated", "--channel", "stable"}}) {
    auto run = updater(args);
    // Only the lock refusal is ruled out here. These runs may still fail for other reasons, so the
    // test checks that the exit code is not 3 and that the message is absent.
    EXPECT_NE(run.exit_code, 3);
    EXPECT_EQ(run.err.find(kLocked), std::string::npos) << run.err;
  }
}

// A --self-updated run waits for the lock instead of refusing at once. The holder keeps the lock
// for 800 ms, after which the updater gets through.
TEST_F(EntryTest, ASuccessorWaitsForItsPredecessorsLock) {
  auto holder = hold_lock(800);
  // The holder has already used part of its 800 ms by the time this clock starts, so the bound
  // below is 500 ms and not 800.
  const auto start = std::chrono::steady_clock::now();
  auto run = updater({"--apply", "--self-updated", "--channel", "stable"});
  EXPECT_NE(run.exit_code, 3);
  EXPECT_EQ(run.err.find(kLocked), std::string::npos) << run.err;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  // Exit 0 from the holder means it took the lock and slept through its whole hold time.
  EXPECT_EQ(holder->wait().exit_code, 0);
}

// A --delegated run also waits, but only for about five seconds. Against a lock held for a minute
// it then refuses with exit 3.
TEST_F(EntryTest, ASuccessorGivesUpAfterFiveSeconds) {
  auto holder = hold_lock(60'000);
  const auto start = std::chrono::steady_clock::now();
  auto run = updater({"--verify", "--delegated", "--channel", "stable"});
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.exit_code, 3);
  // The window from 4900 to 9000 ms leaves room for slow process start-up. It still tells a
  // five-second wait apart from no wait and from waiting out the holder's full minute.
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_LT(waited, std::chrono::milliseconds(9000));
}

// pkexec clears the environment: the elevated copy is handed the user's folders as
// arguments, which it takes only when elevated and only for the listed names.
TEST_F(EntryTest, AnElevatedCopyTakesItsListedEnvironmentFromItsArguments) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--verify", "--channel", "stable", "--elevated-env", "APPDATA=/tmp/x"},
       "--elevated-env is accepted only with --elevated"},
      {{"--verify", "--elevated", "--elevated-env", "LD_PRELOAD=/tmp/x.so"},
       "--elevated-env: LD_PRELOAD is not handed to an elevated run"},
      {{"--verify", "--elevated", "--elevated-env", "APPDATA"}, "--elevated-env: expected NAME=value, got 'APPDATA'"},
      {{"--verify", "--elevated", "--elevated-env", "=x"}, "--elevated-env: expected NAME=value, got '=x'"},
  };
  // Each misuse of --elevated-env is refused with exit 1. The cases are: the option without
  // --elevated, a name outside the accepted list, a value without '=', and an empty name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto run = updater(c.args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.err.ends_with(fmt::format("error: {}\n", c.message))) << run.err;
  }
  // None of the refused runs created the private appdata folder, so each one stopped before
  // opening the log.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "appdata")) << "a refused hand-over must not open the log";

  // The folder name contains a space, which checks that the path reaches the elevated copy whole.
  const auto handed = dir_ / "handed over";
  // A dry-run verify of a target that does not exist. It only serves to show where the log is
  // opened.
  auto run = updater({"--verify", "--dry-run", "--channel", "stable", "--target", (dir_ / "none").string(),
                      "--elevated", "--elevated-env", "APPDATA=" + handed.string()});
  // The log appears under the handed APPDATA and not under the private folders from isolated(), so
  // the argument overrode the environment.
  EXPECT_TRUE(std::filesystem::exists(handed / "quolaTalk/updater/logs/updater.log")) << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "appdata"));
}

TEST_F(EntryTest, ABrokenStdoutDoesNotChangeTheExitCode) {
  const std::string exe = updater_exe().string();
  // ">&-" starts the updater with stdout closed. The shell then prints the updater's status, which
  // must still be 0 for --version.
  auto closed = run_program("/bin/bash", {"-c", "'" + exe + "' --version >&-; echo $?"}, isolated());
  EXPECT_EQ(closed.out, "0\n");
  // Stdout and stderr go into a pipe whose reader closes its input and exits at once, so writes
  // fail. PIPESTATUS[0] is the updater's own status, which must stay 1 for the conflicting --check
  // --apply.
  auto broken = run_program(
      "/bin/bash", {"-c", "'" + exe + "' --check --apply 2>&1 | (exec 0<&-; true); echo ${PIPESTATUS[0]}"},
      isolated());
  EXPECT_EQ(broken.out, "1\n");
}

TEST_F(EntryTest, TestSelfReplaceSwapsTheExecutableFile) {
  // Works on a copy under dir_/bin, so the built updater executable is never replaced.
  const auto copy = dir_ / "bin/quolatalk-updater";
  std::filesystem::create_directories(copy.parent_path());
  std::filesystem::copy_file(updater_exe(), copy);
  // The replacement is a shell script, so running the copy afterwards shows whose bytes are in
  // place.
  write_text(dir_ / "new-program", "#!/bin/sh\necho replaced\n");

  // A missing source fails with exit 1. The error names the path and the failed read, followed by
  // the operating system's error code in parentheses.
  auto missing = run_program(copy, {"--test-self-replace", (dir_ / "absent").string()}, isolated());
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("error: test self-replace with " + (dir_ / "absent").string() + ": read "),
            std::string::npos)
      << missing.err;
  EXPECT_NE(missing.err.find("(os error 2)"), std::string::npos);

  auto run = run_program(copy, {"--test-self-replace", (dir_ / "new-program").string()}, isolated());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Running the copy now runs the script.
  EXPECT_EQ(run_program(copy, {}).out, "replaced\n");
  // The new bytes are staged as "<executable>.new" beside the file, and that staged file must be
  // gone after a success.
  EXPECT_FALSE(std::filesystem::exists(copy.string() + ".new"));
}

// A write that fails half-way (here: a file size limit) leaves no partial copy
// beside the executable, which normally sits inside the installation.
TEST_F(EntryTest, AFailedTestSelfReplaceLeavesNothingBeside) {
  const auto copy = dir_ / "bin/quolatalk-updater";
  std::filesystem::create_directories(copy.parent_path());
  std::filesystem::copy_file(updater_exe(), copy);
  // 64 KiB is more than the 16-block limit set below (bash counts ulimit -f in 1024-byte blocks,
  // so 16 KiB). The staged write therefore fails part-way.
  write_text(dir_ / "big-program", std::string(64 * 1024, 'x'));
  // An ignored SIGXFSZ survives exec, so the write fails with EFBIG instead of ending the process.
  auto run = run_program("/bin/bash",
                         {"-c", "trap '' XFSZ; ulimit -f 16; exec \"$0\" --test-self-replace \"$1\"", copy.string(),
                          (dir_ / "big-program").string()},
                         isolated());
  EXPECT_EQ(run.exit_code, 1);
  // The error names the staged "<executable>.new" file and the EFBIG text with its OS error code.
  EXPECT_TRUE(run.err.ends_with(fmt::format("error: test self-replace with {}: write {}.new: File too large (os error 27)\n",
                                            (dir_ / "big-program").string(), copy.string())))
      << run.err;
  // After the failure no staged file is left, and the executable keeps its original bytes.
  EXPECT_FALSE(std::filesystem::exists(copy.string() + ".new"));
  EXPECT_TRUE(read_text(copy) == read_text(updater_exe()));
}

// The registry only helps later runs find the installation: a store that cannot be
// written to is a warning, and the update still succeeds.
TEST_F(EntryTest, RegistryProblemsNeverEndAnApply) {
  // A loopback node serving what the fixture publishes under dir_/node.
  TestNode node(dir_ / "node");
  ReleaseFixture releases(dir_ / "node");
  // Build 1, version 1.0.0, in stable, holding only the application file with the content "new
  // build".
  releases.publish("stable", 1, "1.0.0", {{"quolatalk.exe", "new build"}});
  // The JSON file that stands in for the registry under the private state folder. Each case either
  // seeds it or leaves it absent.
  const auto store = dir_ / "state/quolaTalk-registry/hkcu.json";
  struct Case {
    const char* name;
    // The JSON written to the store before the run; an empty string means no store file.
    std::string store;
    std::string target;
    std::string warning;
  } cases[] = {
      {"damaged store", R"({"software": {}, "software\\quolatalk": 5})", "inst",
       "registry write failed: create HKCU\\Software\\quolaTalk: registry store " + store.string() +
           " is damaged: key software\\quolatalk is not an object"},
      {"install path not UTF-8", "", "inst\xff",
       "registry write failed: set InstallDir: value contains invalid UTF-8 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the whole store folder, so a case never sees the previous case's store.
    std::filesystem::remove_all(store.parent_path());
    if (!c.store.empty()) write_text(store, c.store);
    // In the second case the folder name ends in the byte 0xFF. The InstallDir value then cannot
    // be valid UTF-8.
    const auto install = dir_ / c.target;
    make_tree(install, {{"quolatalk.exe", "old build"}});
    auto run = updater({"--apply", "--channel", "stable", "--base-url", node.base_url(), "--pubkey",
                        releases.public_key(), "--target", install.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "updated to build 1 (1.0.0)\n");
    // The registry failure shows up only as a WARN record on stderr. Exit 0, the success line and
    // the new file content show the apply still completed.
    EXPECT_NE(run.err.find(" | WARN | " + c.warning + "\n"), std::string::npos) << run.err;
    EXPECT_EQ(read_text(install / "quolatalk.exe"), "new build");
  }
}

}  // namespace
}  // namespace upd::test
