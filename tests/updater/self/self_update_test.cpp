// The updater's self-update rules and its hand-over to another updater, with real
// files and real child processes (shell scripts standing in for other updaters).
#include "updater/self/self_update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/process.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_user.h"
#include "tests/updater/log_capture.h"
#include "updater/base/lock_retry.h"
#include "updater/self/standalone.h"

namespace upd::engine {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::read_text;
using test::TempDir;
using test::write_text;

// Scripts stand in for other updaters. The shebang has them run by /bin/sh, and owner_all gives
// them the execute bit that starting them needs.
void write_script(const fs::path& path, const std::string& body) {
  write_text(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
}

// Waits for a file that a detached child writes.
std::string wait_for_file(const fs::path& path) {
  // Polls every 10 ms for at most 3000 rounds, about 30 seconds, and then reads the file whether
  // or not it appeared.
  for (int i = 0; i < 3000 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return read_text(path);
}

// The expectations put the updater's own version at 0.2.0. Components compare as numbers, so
// 0.10.0 is newer; strings that do not parse as three numbers, such as 0.3 or v0.3.0, are never
// newer.
TEST(VersionTest, OnlyAGreaterParsedVersionIsNewer) {
  EXPECT_FALSE(is_newer_than_own("0.2.0"));
  EXPECT_TRUE(is_newer_than_own("0.10.0"));
  EXPECT_TRUE(is_newer_than_own("0.2.1"));
  EXPECT_TRUE(is_newer_than_own("1.0.0"));
  EXPECT_FALSE(is_newer_than_own("0.1.99"));
  EXPECT_FALSE(is_newer_than_own("0.3"));
  EXPECT_FALSE(is_newer_than_own("v0.3.0"));
}

// The folder itself counts as inside, and so do a trailing slash, a .. step or a symlink to it. A
// name differing only in case, a partial component such as Inst, a folder below the executable's
// folder, or a sibling like Install2 does not.
TEST(InsideDirTest, ComparesWholeComponentsWithCase) {
  TempDir dir;
  fs::create_directories(dir / "Install/bin");
  fs::create_directories(dir / "install");
  fs::create_directories(dir / "Install2");
  fs::create_directory_symlink(dir / "Install", dir / "link");
  const fs::path exe_dir = dir / "Install/bin";
  EXPECT_TRUE(is_inside_dir(exe_dir, dir / "Install"));
  EXPECT_TRUE(is_inside_dir(exe_dir, dir / "Install/"));
  EXPECT_TRUE(is_inside_dir(exe_dir, dir / "Install/bin"));
  EXPECT_TRUE(is_inside_dir(exe_dir, dir / "Install/bin/../bin"));
  EXPECT_TRUE(is_inside_dir(exe_dir, dir / "link"));
  EXPECT_FALSE(is_inside_dir(exe_dir, dir / "install"));
  EXPECT_FALSE(is_inside_dir(exe_dir, dir / "Inst"));
  EXPECT_FALSE(is_inside_dir(exe_dir, dir / "Install/bin/sub"));
  EXPECT_FALSE(is_inside_dir(dir / "Install2", dir / "Install"));
}

TEST(SelfUpdateWantedTest, NeedsNewerVersionInstallAroundUsAndNoMarker) {
  TempDir dir;
  // own_dir is this test program's folder, so it and its parent act as installations around the
  // running executable.
  const fs::path own_dir = platform::current_executable_path()->parent_path();
  EXPECT_TRUE(self_update_wanted("0.3.0", own_dir, {"--apply"}));
  EXPECT_TRUE(self_update_wanted("0.3.0", own_dir.parent_path(), {}));
  // The --self-updated marker prevents a second self-update. An older version, or one that does
  // not parse, is never wanted.
  EXPECT_FALSE(self_update_wanted("0.3.0", own_dir, {"--apply", "--self-updated"}));
  EXPECT_FALSE(self_update_wanted("0.2.0", own_dir, {}));
  EXPECT_FALSE(self_update_wanted("0.3", own_dir, {}));
  // A copy run from a download folder never replaces itself through the update run.
  EXPECT_FALSE(self_update_wanted("0.3.0", dir.path(), {}));
}

class ReplaceRetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sleep is replaced by a recorder, so the retry waits take no time and their lengths can
    // be checked. TearDown restores both the sleep and the fault hook.
    set_lock_retry_sleep([this](std::chrono::milliseconds wait) { waits_.push_back(wait.count()); });
    write_text(target_, "old program");
    write_text(new_file_, "new program");
  }
  void TearDown() override {
    set_lock_retry_sleep({});
    platform::set_fault_hook({});
  }

  // The replacement's rename fails as locked `times` times.
  void lock_rename(int times) {
    // The lambda is mutable so its copy of times counts down across calls. Only the rename of
    // target.new fails, with ETXTBSY, which the messages print as os error 26.
    platform::set_fault_hook([this, times](std::string_view operation, const fs::path& path) mutable {
      if (operation != "rename" || path != target_.string() + ".new" || times == 0) return 0;
      --times;
      return ETXTBSY;
    });
  }

  TempDir dir_;
  fs::path target_ = dir_ / "running";
  fs::path new_file_ = dir_ / "staging/new";
  std::vector<long long> waits_;
  LogCapture log_;
};

TEST_F(ReplaceRetryTest, NineLockedFailuresThenSuccess) {
  lock_rename(9);
  ASSERT_TRUE(replace_file_with_retry("replace running updater", target_, new_file_));
  EXPECT_EQ(read_text(target_), "new program");
  EXPECT_FALSE(fs::exists(target_.string() + ".new"));
  // Each wait is the previous one times 1.5 with the fraction dropped: 225 times 1.5 is 337.5,
  // giving 337, and so on up to 2553 before the tenth attempt succeeds.
  EXPECT_THAT(waits_, ::testing::ElementsAre(100, 150, 225, 337, 505, 757, 1135, 1702, 2553));
  const auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "WARN | replace running updater locked (attempt 1/10), retry in 100ms");
  EXPECT_EQ(lines[8], "WARN | replace running updater locked (attempt 9/10), retry in 2553ms");
  // The replaced target ends up with the owner execute bit set.
  EXPECT_TRUE(fs::perms::owner_exec == (fs::status(target_).permissions() & fs::perms::owner_exec));
}

TEST_F(ReplaceRetryTest, TenLockedFailuresGiveUp) {
  lock_rename(10);
  auto replaced = replace_file_with_retry("replace running updater", target_, new_file_);
  ASSERT_FALSE(replaced);
  EXPECT_THAT(replaced.error().message,
              ::testing::StartsWith(fmt::format("replace running updater: rename {}.new -> {}: ", target_.string(),
                                                target_.string())));
  EXPECT_THAT(replaced.error().message, ::testing::EndsWith("(os error 26) (after 10 attempts)"));
  // Ten attempts have nine waits between them. After the last failure the old target is kept and
  // the staged .new copy is removed.
  EXPECT_EQ(waits_.size(), 9u);
  EXPECT_EQ(read_text(target_), "old program");
  EXPECT_FALSE(fs::exists(target_.string() + ".new"));
}

TEST_F(ReplaceRetryTest, AMissingNewFileGivesUpAtOnce) {
  auto replaced = replace_file_with_retry("replace running updater", target_, dir_ / "absent");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message,
            fmt::format("replace running updater: read {}: No such file or directory (os error 2)",
                        (dir_ / "absent").string()));
  // Failing to read the new file is not a lock, so there is no retry, no wait and no warning.
  EXPECT_TRUE(waits_.empty());
  EXPECT_TRUE(log_.lines().empty());
  EXPECT_EQ(read_text(target_), "old program");
}

TEST(SpawnSuccessorTest, AppendsMissingMarkersInOrderAndReportsStartFailures) {
  TempDir dir;
  write_script(dir / "successor", fmt::format("printf '%s\\n' \"$@\" > '{0}.tmp'; mv '{0}.tmp' '{0}'\n",
                                              (dir / "args").string()));
  // "a b" arrives as a single argument and --self-updated is kept once. The missing --delegated
  // marker is appended after the given arguments.
  ASSERT_TRUE(spawn_successor(dir / "successor", {"--channel", "a b", "--self-updated"}));
  EXPECT_EQ(wait_for_file(dir / "args"), "--channel\na b\n--self-updated\n--delegated\n");

  // A start failure comes back as an error naming the successor's path and the OS error.
  auto missing = spawn_successor(dir / "absent", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            fmt::format("spawn successor updater {}: No such file or directory (os error 2)", (dir / "absent").string()));
}

// A standalone copy (this test program) against an installation whose updater is a
// script answering --version as each case says.
class DelegationTest : public ::testing::Test {
 protected:
  void SetUp() override { write_text(install_ / "quolatalk.exe", "app"); }

  void installed_updater(const std::string& version_answer) {
    // The script runs the case's answer only for a --version start, and that answer ends with
    // exit. Any other start writes its arguments to a temporary file and moves it into place with
    // mv, so wait_for_file never reads a half-written list.
    write_script(install_ / kUpdaterExeName,
                 fmt::format("if [ \"$1\" = --version ]; then {0}; fi\n"
                             "printf '%s\\n' \"$@\" > '{1}.tmp'; mv '{1}.tmp' '{1}'\n",
                             version_answer, (dir_ / "args").string()));
  }
  Delegation delegate(const std::vector<std::string>& args) {
    return standalone_delegation(Config{}, install_.string(), args);
  }
  std::string not_reported() const {
    return fmt::format("INFO | standalone: installed updater at {} did not report a version; running as is",
                       (install_ / kUpdaterExeName).string());
  }

  TempDir dir_;
  fs::path install_ = dir_ / "install";
  LogCapture log_;
};

TEST_F(DelegationTest, ANewerInstalledUpdaterReceivesTheRun) {
  installed_updater("printf '0.3.0\\n'; exit 0");
  EXPECT_EQ(delegate({"--lang", "ru"}), Delegation::HandedOver);
  // Both markers are appended after the caller's arguments, --delegated before --self-updated.
  EXPECT_EQ(wait_for_file(dir_ / "args"), "--lang\nru\n--delegated\n--self-updated\n");
  EXPECT_THAT(log_.lines(), ::testing::ElementsAre(fmt::format(
                                "INFO | standalone 0.2.0 is older than installed 0.3.0; delegating to {}",
                                (install_ / kUpdaterExeName).string())));
}

TEST_F(DelegationTest, RunsAsIsWithoutANewerAnswer) {
  struct Case {
    const char* answer;
    bool logged;
  } cases[] = {
      {"printf '0.2.0\\n'; exit 0", false},
      {"printf ' 0.1.9 \\r\\nmore\\n'; exit 0", false},
      {"printf '0.3.0\\n'; exit 2", true},
      {"printf '0.3.0\\377\\n'; exit 0", true},
      {"printf '\\n0.3.0\\n'; exit 0", true},
      {"exit 0", true},
  };
  // Equal or older answers run as is without a log line, including one padded with spaces, a CR
  // and a second line. A nonzero exit, a byte that is not text, a blank first line or no output
  // counts as no version and is logged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    installed_updater(c.answer);
    LogCapture log;
    EXPECT_EQ(delegate({}), Delegation::RunAsIs);
    if (c.logged)
      EXPECT_THAT(log.lines(), ::testing::ElementsAre(not_reported()));
    else
      EXPECT_TRUE(log.lines().empty());
  }
  // No case reached a real start, so no arguments were recorded.
  EXPECT_FALSE(fs::exists(dir_ / "args"));
}

TEST_F(DelegationTest, AnUpdaterThatCannotBeStartedAfterItsAnswerLeavesTheRunHere) {
  // Each installed updater answers --version, then takes itself away before the real start.
  struct Case {
    const char* takes_itself_away;
    const char* cause;
  } cases[] = {
      {"chmod a-x \"$0\"", "Permission denied (os error 13)"},
      {"rm -f \"$0\"", "No such file or directory (os error 2)"},
  };
  const std::string updater = (install_ / kUpdaterExeName).string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.takes_itself_away);
    // While answering --version the script removes its execute bit or deletes itself. The real
    // start that follows then fails with that OS error, and the run stays here with a warning.
    installed_updater(fmt::format("{}; printf '0.3.0\\n'; exit 0", c.takes_itself_away));
    LogCapture log;
    EXPECT_EQ(delegate({"--lang", "ru"}), Delegation::RunAsIs);
    EXPECT_THAT(log.lines(),
                ::testing::ElementsAre(
                    fmt::format("INFO | standalone 0.2.0 is older than installed 0.3.0; delegating to {}", updater),
                    fmt::format("WARN | delegation to installed updater failed: spawn successor updater {}: {}; "
                                "running as is",
                                updater, c.cause)));
  }
  EXPECT_FALSE(fs::exists(dir_ / "args"));
}

TEST_F(DelegationTest, ACopyInsideTheInstallationAsksNobody) {
  // A newer installed updater; "asked" shows a --version start, "args" a real one.
  installed_updater(fmt::format("touch '{}'; printf '0.3.0\\n'; exit 0", (dir_ / "asked").string()));
  const auto run_copy_in = [this](const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path copy = folder / "quolatalk-setup.exe";
    // The driver is copied under a setup-like name and run as its own process, so only the
    // location of the running executable differs between the two runs.
    fs::copy_file(UPD_DELEGATION_DRIVER_EXE, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all);
    return test::run_program(copy, {install_.string(), "--lang", "ru"});
  };

  const auto inside = run_copy_in(install_ / "downloads");
  EXPECT_EQ(inside.exit_code, 0);
  EXPECT_EQ(inside.out, "run as is\n");
  EXPECT_EQ(inside.err, "");
  // Inside the installation the copy neither asks for a version nor hands over, as the two absent
  // marker files show.
  EXPECT_FALSE(fs::exists(dir_ / "asked"));
  EXPECT_FALSE(fs::exists(dir_ / "args"));

  // The same copy outside the installation asks and hands over.
  const auto outside = run_copy_in(dir_ / "downloads");
  EXPECT_EQ(outside.out, "handed over\n");
  EXPECT_TRUE(fs::exists(dir_ / "asked"));
  EXPECT_EQ(wait_for_file(dir_ / "args"), "--lang\nru\n--delegated\n--self-updated\n");
}

// An installation that an ordinary user owns, with a newer "updater" of theirs: a run
// with administrator rights (these tests run as root) neither asks it for its version
// nor hands it the run, and the elevated copy of a window never delegates at all.
TEST_F(DelegationTest, AnElevatedRunStartsNoUpdaterAnOrdinaryUserCouldHavePut) {
  std::string why;
  const auto user = test::ordinary_user(&why);
  // The test needs an ordinary user account to hand files to, and is skipped without one.
  if (!user) GTEST_SKIP() << why;
  ASSERT_EQ(::geteuid(), 0u);
  installed_updater(fmt::format("touch '{}'; printf '9.9.9\\n'; exit 0", (dir_ / "asked").string()));
  const std::string updater = (install_ / kUpdaterExeName).string();

  // The updater's own file, or its folder, in the user's hands.
  for (const fs::path& owned : {install_ / kUpdaterExeName, install_}) {
    SCOPED_TRACE(owned.string());
    // That user owning either the updater file or its folder is enough to refuse. Ownership goes
    // back to root after each round, so each round tests one owner only.
    ASSERT_EQ(::chown(owned.c_str(), user->uid, user->gid), 0);
    LogCapture log;
    EXPECT_EQ(delegate({"--lang", "ru"}), Delegation::RunAsIs);
    EXPECT_THAT(log.lines(), ::testing::ElementsAre(fmt::format(
                                 "WARN | standalone: not starting {0} with administrator rights: {0} can be changed "
                                 "by a non-administrator ({1}); running as is",
                                 updater, owned.string())));
    ASSERT_EQ(::chown(owned.c_str(), 0, 0), 0);
  }
  // A folder above it that others may write (and that has no sticky bit).
  fs::permissions(dir_.path(), fs::perms::all);
  EXPECT_EQ(delegate({}), Delegation::RunAsIs);
  fs::permissions(dir_.path(), fs::perms::owner_all);

  LogCapture quiet;
  // An --elevated start never delegates and logs nothing. The absent asked file shows that no
  // round above started the updater for --version.
  EXPECT_EQ(delegate({"--elevated", "--target", install_.string()}), Delegation::RunAsIs);
  EXPECT_TRUE(quiet.lines().empty());
  EXPECT_FALSE(fs::exists(dir_ / "asked"));
  EXPECT_FALSE(fs::exists(dir_ / "args"));

  // The same installation in root's hands is asked and receives the run.
  EXPECT_EQ(delegate({"--lang", "ru"}), Delegation::HandedOver);
  EXPECT_EQ(wait_for_file(dir_ / "args"), "--lang\nru\n--delegated\n--self-updated\n");
}

TEST_F(DelegationTest, AHangingUpdaterIsStoppedAfterThreeSeconds) {
  // exec replaces the shell with sleep, so the process started for --version gives no answer for
  // 30 seconds.
  installed_updater("exec sleep 30");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(delegate({}), Delegation::RunAsIs);
  const auto waited = std::chrono::steady_clock::now() - start;
  // The wait must reach the three-second limit, allowing 10 ms of slack, and end well before the
  // child's sleep would.
  EXPECT_GE(waited, std::chrono::milliseconds(2990));
  EXPECT_LT(waited, std::chrono::milliseconds(10000));  // far below the child's 30 s
  EXPECT_THAT(log_.lines(), ::testing::ElementsAre(not_reported()));
}

TEST_F(DelegationTest, NothingToAskRunsAsIs) {
  // With no updater file, the version question gets no answer, and that is logged.
  EXPECT_EQ(delegate({}), Delegation::RunAsIs);  // no updater in the installation
  EXPECT_THAT(log_.lines(), ::testing::ElementsAre(not_reported()));

  installed_updater("printf '0.3.0\\n'; exit 0");
  LogCapture quiet;
  // A run already marked --delegated is not handed over again, and a target path where nothing
  // exists runs as is without a log line.
  EXPECT_EQ(delegate({"--delegated"}), Delegation::RunAsIs);
  EXPECT_EQ(standalone_delegation(Config{}, (dir_ / "elsewhere").string(), {}), Delegation::RunAsIs);
  EXPECT_TRUE(quiet.lines().empty());
  EXPECT_FALSE(fs::exists(dir_ / "args"));
}

}  // namespace
}  // namespace upd::engine
