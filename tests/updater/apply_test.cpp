/*
 * Tests apply_changes, which moves staged files from staging_tree_dir into the installation and
 * puts replaced or stale files into backup_dir, undoing completed moves when a rename fails. It
 * also tests move_with_retry, which retries EBUSY renames with growing waits, and wait_for_exit.
 * Failures are injected through platform::set_fault_hook, which returns an errno for the chosen
 * operation and path. set_lock_retry_sleep records the waits instead of sleeping. Both are
 * process-wide, so TearDown resets them, and log output is captured with test::LogCapture.
 */
#include "updater/apply.h"

#include <cerrno>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/updater/log_capture.h"
#include "tests/support/temp_dir.h"
#include "updater/lock_retry.h"

namespace upd::engine {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

// Joins the captured lines with newlines, for searching and for printing on failure.
std::string joined(const test::LogCapture& log) {
  std::string text;
  for (const auto& line : log.lines()) text += line + "\n";
  return text;
}
// Searches the joined text, so a piece may span lines.
bool logged(const test::LogCapture& log, const std::string& piece) {
  return joined(log).find(piece) != std::string::npos;
}
// Counts the lines containing the piece; each line counts at most once.
std::size_t count_logged(const test::LogCapture& log, const std::string& piece) {
  std::size_t n = 0;
  for (const auto& line : log.lines()) n += line.find(piece) != std::string::npos;
  return n;
}

// Builds a FileEntry from a path, with zero, empty and mode 0644 for the other fields; these tests
// vary only the path.
format::FileEntry file(const std::string& path) { return format::FileEntry{path, 0, "", 0644, {}}; }

class ApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Waits are recorded in milliseconds instead of slept, so retry tests run at once and can
    // check the schedule.
    set_lock_retry_sleep([this](std::chrono::milliseconds wait) { waits_.push_back(wait.count()); });
    // Installed: a, b, sub/c (stale), d (stale). New: a and b replaced, e and f/g created.
    for (const auto& [path, text] : std::map<std::string, std::string>{
             {"a.txt", "old a"}, {"b.txt", "old b"}, {"sub/c.txt", "old c"}, {"d.txt", "old d"}})
      write_text(install_ / path, text);
    // sub/c and d are missing from staging and are listed as stale below; e and f/g are new, and a
    // and b replace installed files.
    for (const auto& [path, text] : std::map<std::string, std::string>{
             {"a.txt", "new a"}, {"b.txt", "new b"}, {"e.txt", "new e"}, {"f/g.txt", "new g"}})
      write_text(staging_tree_dir(install_) / path, text);
  }
  // The hook and the sleep are global, so they are reset even when a test fails partway.
  void TearDown() override {
    platform::set_fault_hook(nullptr);
    set_lock_retry_sleep(nullptr);
  }

  TempDir dir_;
  fs::path install_ = dir_ / "install";
  std::vector<long long> waits_;
  const std::vector<format::FileEntry> changed_ = {file("a.txt"), file("b.txt"), file("e.txt"), file("f/g.txt")};
  // absent.txt was never installed, so a stale entry that does not exist must not fail the apply.
  const std::vector<std::string> stale_ = {"absent.txt", "d.txt", "sub/c.txt"};
};

TEST_F(ApplyTest, MovesEverythingIntoPlaceWithTheOldFilesInTheBackup) {
  // Afterwards the install holds exactly the four new files, and the removed and replaced files
  // sit in the backup.
  ASSERT_TRUE(apply_changes(changed_, stale_, install_));
  EXPECT_EQ(test::files_below(install_), (std::map<std::string, std::string>{
                                   {"a.txt", "new a"}, {"b.txt", "new b"}, {"e.txt", "new e"}, {"f/g.txt", "new g"}}));
  EXPECT_EQ(read_text(backup_dir(install_) / "a.txt"), "old a");
  EXPECT_EQ(read_text(backup_dir(install_) / "sub/c.txt"), "old c");
}

// Each position makes one rename fail by its source path. A replace takes two moves: the old file
// out to the backup, then the new one in from staging.
TEST_F(ApplyTest, AFailedMoveAtAnyPositionLeavesTheInstallationAsItWas) {
  const auto before = test::files_below(install_);
  // The moves in order: delete d, delete sub/c, replace a (2), replace b (2), create e, create f/g.
  const std::vector<fs::path> sources = {install_ / "d.txt",
                                         install_ / "sub/c.txt",
                                         install_ / "a.txt",
                                         staging_tree_dir(install_) / "a.txt",
                                         install_ / "b.txt",
                                         staging_tree_dir(install_) / "b.txt",
                                         staging_tree_dir(install_) / "e.txt",
                                         staging_tree_dir(install_) / "f/g.txt"};
  // position equals the number of moves completed before the failing one, which is the count the
  // rollback log line reports.
  for (std::size_t position = 0; position < sources.size(); ++position) {
    SCOPED_TRACE(position);
    const fs::path failing = sources[position];
    platform::set_fault_hook([&](std::string_view op, const fs::path& path) {
      // Only the matching rename fails; returning 0 lets every other operation run normally.
      return op == "rename" && path == failing ? EACCES : 0;
    });
    test::LogCapture log;
    auto applied = apply_changes(changed_, stale_, install_);
    platform::set_fault_hook(nullptr);
    ASSERT_FALSE(applied);
    // The error message starts with "rename <source> -> ", so the failing move can be found from
    // it.
    EXPECT_EQ(applied.error().message.rfind("rename " + failing.string() + " -> ", 0), 0u) << applied.error().message;
    EXPECT_EQ(test::files_below(install_), before);
    EXPECT_TRUE(logged(log, fmt::format("ERROR | apply op failed: {}; rolling back {} completed op(s)",
                                         applied.error().message, position)))
        << joined(log);
    // The assembled files are back in staging for the next attempt.
    EXPECT_EQ(read_text(staging_tree_dir(install_) / "f/g.txt"), "new g");
  }
}

// The apply fails at e after 6 moves (d, sub/c, two for a, two for b). Moving d back then fails
// too, and the rollback must go on with the others.
TEST_F(ApplyTest, AFailedRollbackMoveIsLoggedAndTheRestStillMovesBack) {
  platform::set_fault_hook([&](std::string_view op, const fs::path& path) {
    if (op != "rename") return 0;
    if (path == staging_tree_dir(install_) / "e.txt") return EACCES;  // the apply fails here
    if (path == backup_dir(install_) / "d.txt") return EACCES;        // and d cannot come back
    return 0;
  });
  test::LogCapture log;
  auto applied = apply_changes(changed_, stale_, install_);
  platform::set_fault_hook(nullptr);
  ASSERT_FALSE(applied);
  EXPECT_TRUE(logged(log, fmt::format("ERROR | rollback move {} -> {} failed: rename {} -> {}: ",
                                       (backup_dir(install_) / "d.txt").string(), (install_ / "d.txt").string(),
                                       (backup_dir(install_) / "d.txt").string(), (install_ / "d.txt").string())))
      << joined(log);
  EXPECT_EQ(read_text(install_ / "a.txt"), "old a");
  EXPECT_EQ(read_text(install_ / "sub/c.txt"), "old c");
  // The backup copy of d is not lost when moving it back fails.
  EXPECT_EQ(read_text(backup_dir(install_) / "d.txt"), "old d");  // what could not be moved back stays in the backup
}

// Each wait is the previous one × 1.5, truncated: 100, 150, 225, 337 (337.5), 505 (505.5), … 2553.
// Nine failures followed by a success make 10 attempts.
TEST_F(ApplyTest, LockedFilesAreRetriedWithGrowingWaits) {
  const fs::path locked = install_ / "a.txt";
  int failures_left = 9;
  platform::set_fault_hook([&](std::string_view op, const fs::path& path) {
    // The post-decrement makes the first 9 renames fail and the 10th succeed.
    return op == "rename" && path == locked && failures_left-- > 0 ? EBUSY : 0;
  });
  test::LogCapture log;
  ASSERT_TRUE(move_with_retry(locked, dir_ / "moved/a.txt"));
  EXPECT_EQ(waits_, (std::vector<long long>{100, 150, 225, 337, 505, 757, 1135, 1702, 2553}));
  EXPECT_EQ(count_logged(log, " locked (attempt "), 9u);
  EXPECT_TRUE(logged(log, fmt::format("WARN | rename {} -> {} locked (attempt 9/10), retry in 2553ms", locked.string(),
                                       (dir_ / "moved/a.txt").string())));
  EXPECT_EQ(read_text(dir_ / "moved/a.txt"), "old a");

  waits_.clear();
  // When every rename is busy, it gives up after 10 attempts with 9 waits; no wait follows the
  // last attempt. os error 16 is EBUSY.
  platform::set_fault_hook([&](std::string_view op, const fs::path&) { return op == "rename" ? EBUSY : 0; });
  auto stuck = move_with_retry(dir_ / "moved/a.txt", locked);
  ASSERT_FALSE(stuck);
  EXPECT_TRUE(stuck.error().message.ends_with("(os error 16) (after 10 attempts)")) << stuck.error().message;
  EXPECT_EQ(waits_.size(), 9u);

  // Anything but a lock is not retried.
  platform::set_fault_hook([&](std::string_view op, const fs::path&) { return op == "rename" ? EACCES : 0; });
  waits_.clear();
  EXPECT_FALSE(move_with_retry(dir_ / "moved/a.txt", locked));
  EXPECT_TRUE(waits_.empty());
}

TEST(WaitForExit, AGoneProcessContinuesAtOnce) {
  test::LogCapture log;
  // No process is expected to have this pid, so wait_for_exit returns true at once, yet it still
  // logs the 30 s limit.
  EXPECT_TRUE(wait_for_exit(999'999'999));
  EXPECT_TRUE(logged(log, "INFO | waiting up to 30s for pid 999999999 to exit"));
}

}  // namespace
}  // namespace upd::engine
