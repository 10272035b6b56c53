#include "updater/pipeline/apply.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <unistd.h>
#include <map>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/system_error.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/log_capture.h"
#include "tests/updater/served_chunks.h"
#include "updater/install/installed_state.h"
#include "updater/base/locations.h"
#include "updater/base/lock_retry.h"
#include "updater/pipeline/assembly.h"
#include "updater/pipeline/update_run.h"
#include "updater/pipeline/work_folder.h"
#include "tests/support/test_user.h"

namespace upd::engine {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

std::string joined(const test::LogCapture& log) {
  std::string text;
  for (const auto& line : log.lines()) text += line + "\n";
  return text;
}
bool logged(const test::LogCapture& log, const std::string& piece) {
  return joined(log).find(piece) != std::string::npos;
}
std::size_t count_logged(const test::LogCapture& log, const std::string& piece) {
  std::size_t n = 0;
  for (const auto& line : log.lines()) n += line.find(piece) != std::string::npos;
  return n;
}

format::FileEntry file(const std::string& path) { return format::FileEntry{path, 0, "", 0644, {}}; }

// Every entry below `root`, the work directory included: files with their content,
// directories as "<path>/" with an empty value.
std::map<std::string, std::string> entries_below(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string rel = entry.path().lexically_relative(root).generic_string();
    if (entry.is_directory()) entries[rel + "/"] = "";
    else entries[rel] = read_text(entry.path());
  }
  return entries;
}

// Fails renames of `from` with EACCES while it is set.
void fail_rename_of(const fs::path& from) {
  platform::set_fault_hook([from](std::string_view op, const fs::path& path) {
    return op == "rename" && path == from ? EACCES : 0;
  });
}

class ApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_lock_retry_sleep([this](std::chrono::milliseconds wait) { waits_.push_back(wait.count()); });
    // Installed: a, b, sub/c (stale), d (stale). New: a and b replaced, e and f/g created.
    for (const auto& [path, text] : std::map<std::string, std::string>{
             {"a.txt", "old a"}, {"b.txt", "old b"}, {"sub/c.txt", "old c"}, {"d.txt", "old d"}})
      write_text(install_ / path, text);
    for (const auto& [path, text] : std::map<std::string, std::string>{
             {"a.txt", "new a"}, {"b.txt", "new b"}, {"e.txt", "new e"}, {"f/g.txt", "new g"}})
      write_text(staging_tree_dir(install_) / path, text);
  }
  void TearDown() override {
    platform::set_fault_hook(nullptr);
    set_lock_retry_sleep(nullptr);
  }

  TempDir dir_;
  fs::path install_ = dir_ / "install";
  std::vector<long long> waits_;
  const std::vector<format::FileEntry> changed_ = {file("a.txt"), file("b.txt"), file("e.txt"), file("f/g.txt")};
  const std::vector<std::string> stale_ = {"absent.txt", "d.txt", "sub/c.txt"};
};

TEST_F(ApplyTest, MovesEverythingIntoPlaceWithTheOldFilesInTheBackup) {
  ASSERT_TRUE(apply_changes(changed_, stale_, install_));
  EXPECT_EQ(test::files_below(install_), (std::map<std::string, std::string>{
                                   {"a.txt", "new a"}, {"b.txt", "new b"}, {"e.txt", "new e"}, {"f/g.txt", "new g"}}));
  EXPECT_EQ(read_text(backup_dir(install_) / "a.txt"), "old a");
  EXPECT_EQ(read_text(backup_dir(install_) / "sub/c.txt"), "old c");
}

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
  for (std::size_t position = 0; position < sources.size(); ++position) {
    SCOPED_TRACE(position);
    const fs::path failing = sources[position];
    platform::set_fault_hook([&](std::string_view op, const fs::path& path) {
      return op == "rename" && path == failing ? EACCES : 0;
    });
    test::LogCapture log;
    auto applied = apply_changes(changed_, stale_, install_);
    platform::set_fault_hook(nullptr);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message.rfind("rename " + failing.string() + " -> ", 0), 0u) << applied.error().message;
    EXPECT_EQ(test::files_below(install_), before);
    EXPECT_TRUE(logged(log, fmt::format("ERROR | apply op failed: {}; rolling back {} completed op(s)",
                                         applied.error().message, position)))
        << joined(log);
    // The assembled files are back in staging for the next attempt.
    EXPECT_EQ(read_text(staging_tree_dir(install_) / "f/g.txt"), "new g");
  }
}

// The moves are flushed to disk together before the new build is recorded; when that
// fails, the whole change is undone.
TEST_F(ApplyTest, AFailedFlushOfTheMovesLeavesTheInstallationAsItWas) {
  const auto before = test::files_below(install_);
  platform::set_fault_hook([&](std::string_view op, const fs::path& path) {
    return op == "sync dir" && path == install_ ? EIO : 0;
  });
  test::LogCapture log;
  auto applied = apply_changes(changed_, stale_, install_);
  platform::set_fault_hook(nullptr);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message, fmt::format("sync dir {}: Input/output error (os error 5)", install_.string()));
  EXPECT_EQ(test::files_below(install_), before);
  EXPECT_EQ(count_logged(log, "ERROR | apply op failed: sync dir"), 1u) << joined(log);
}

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
  EXPECT_EQ(read_text(backup_dir(install_) / "d.txt"), "old d");  // what could not be moved back stays in the backup
}

TEST_F(ApplyTest, LockedFilesAreRetriedWithGrowingWaits) {
  const fs::path locked = install_ / "a.txt";
  int failures_left = 9;
  platform::set_fault_hook([&](std::string_view op, const fs::path& path) {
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

// An installation of a few files, laid out by each test, with a staging tree.
class ApplyLayoutTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::set_fault_hook(nullptr); }

  TempDir dir_;
  fs::path install_ = dir_ / "install";
  fs::path staging_ = staging_tree_dir(install_);
};

// Directories the moves had to create go again in the rollback: a folder left where
// the old build had a file would block that file's return and every later run.
TEST_F(ApplyLayoutTest, ARollbackRemovesTheDirectoriesItsMovesCreated) {
  // Build 1 has the file x and z/file; build 2 has x/y and another z/file.
  write_text(install_ / "x", "old x");
  write_text(install_ / "z/file", "old z");
  write_text(staging_ / "x/y", "new y");
  write_text(staging_ / "z/file", "new z");
  const std::vector<format::FileEntry> changed = {file("x/y"), file("z/file")};
  const std::vector<std::string> stale = {"x"};
  const auto before = entries_below(install_);

  fail_rename_of(staging_ / "z/file");
  test::LogCapture log;
  auto applied = apply_changes(changed, stale, install_);
  platform::set_fault_hook(nullptr);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message,
            fmt::format("rename {} -> {}: Permission denied (os error 13)", (staging_ / "z/file").string(),
                        (install_ / "z/file").string()));
  EXPECT_EQ(count_logged(log, "ERROR | rollback"), 0u) << joined(log);
  EXPECT_EQ(entries_below(install_), before);

  ASSERT_TRUE(apply_changes(changed, stale, install_));
  EXPECT_EQ(test::files_below(install_), (std::map<std::string, std::string>{{"x/y", "new y"}, {"z/file", "new z"}}));
}

// A directory at a stale path holds files of the new build (here left by a run that
// was killed after moving x/y in): it is not the stale file and stays where it is.
TEST_F(ApplyLayoutTest, AStalePathWhereADirectoryStandsIsLeftAlone) {
  write_text(install_ / "x/y", "new y");
  ASSERT_TRUE(apply_changes({}, {"x"}, install_));
  EXPECT_EQ(read_text(install_ / "x/y"), "new y");
  EXPECT_FALSE(fs::exists(backup_dir(install_) / "x"));
}

// Build 2 had x/y (and an empty folder x/empty), build 3 has the file x: once x/y is
// moved out, the emptied folder gives way to the file, and comes back on a rollback.
TEST_F(ApplyLayoutTest, AFolderOfTheOldBuildBecomesAFile) {
  write_text(install_ / "x/y", "old y");
  fs::create_directories(install_ / "x/empty");
  write_text(staging_ / "x", "new x");
  const auto before = entries_below(install_);
  struct Case {
    const char* name;
    std::string op;
    fs::path path;
    std::string message;
  } failures[] = {
      {"folder cannot go", "remove", install_ / "x",
       fmt::format("remove dir {}: Permission denied (os error 13)", (install_ / "x").string())},
      {"file cannot come", "rename", staging_ / "x",
       fmt::format("rename {} -> {}: Permission denied (os error 13)", (staging_ / "x").string(),
                   (install_ / "x").string())},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.name);
    platform::set_fault_hook([&](std::string_view op, const fs::path& path) {
      return op == c.op && path == c.path ? EACCES : 0;
    });
    test::LogCapture log;
    auto applied = apply_changes({file("x")}, {"x/y"}, install_);
    platform::set_fault_hook(nullptr);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message, c.message);
    EXPECT_EQ(count_logged(log, "ERROR | rollback"), 0u) << joined(log);
    EXPECT_EQ(entries_below(install_), before);
  }
  ASSERT_TRUE(apply_changes({file("x")}, {"x/y"}, install_));
  EXPECT_EQ(test::files_below(install_), (std::map<std::string, std::string>{{"x", "new x"}}));
  EXPECT_EQ(read_text(backup_dir(install_) / "x/y"), "old y");
}

// Whole update runs against a loopback node, with the registry file kept in the
// test's folder.
class RunUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* saved = std::getenv("XDG_STATE_HOME")) saved_state_home_ = saved;
    ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
  }
  void TearDown() override {
    platform::set_fault_hook(nullptr);
    if (saved_state_home_) ::setenv("XDG_STATE_HOME", saved_state_home_->c_str(), 1);
    else ::unsetenv("XDG_STATE_HOME");
  }

  // Writes the file with exactly these permission bits.
  void place(const std::string& path, const std::string& content, fs::perms mode) {
    write_text(install_ / path, content);
    fs::permissions(install_ / path, mode);
  }
  Result<void> run(const format::Manifest& target, const format::Manifest* installed,
                   const DownloadOptions& download = {}) {
    RunOptions options;
    options.on_stage = [this](UpdateStage stage) { stages_.push_back(static_cast<int>(stage)); };
    return run_update(target, install_, installed, nodes_, download, options);
  }

  // Build 2 of a one-file installation: app.txt goes from "old content" to "new
  // content", which the node serves.
  format::Manifest app_update() {
    format::Manifest target;
    target.build = 2;
    target.files = {test::file_of("app.txt", {test::serve_chunk(node_, "new content")})};
    write_text(install_ / "app.txt", "old content");
    return target;
  }

  TempDir dir_;
  fs::path install_ = dir_ / "install";
  test::TestNode node_{dir_ / "node"};
  NodeSet nodes_{{node_.base_url()}};
  std::vector<int> stages_;
  std::optional<std::string> saved_state_home_;
};

// Nothing to download, build or move: the run still goes through every stage, records
// the build, releases its chunks and brings the permission bits up to date.
TEST_F(RunUpdateTest, NothingChangedStillRunsEveryStage) {
  const auto script = test::serve_chunk(node_, "echo run");
  const auto tool = test::serve_chunk(node_, "echo tool");
  const auto readme = test::serve_chunk(node_, "read me");
  format::Manifest installed;
  installed.build = 1;
  installed.files = {test::file_of("run.sh", {script}, 0644), test::file_of("tool.sh", {tool}, 0644),
                     test::file_of("readme.txt", {readme}, 0644)};
  format::Manifest target = installed;
  target.build = 2;
  target.files[0].mode = 0755;
  target.files[1].mode = 0700;
  const auto added = test::serve_chunk(node_, "echo added");  // on disk, but not in build 1
  target.files.push_back(test::file_of("added.sh", {added}, 0750));
  place("run.sh", script.raw, fs::perms(0644));
  place("tool.sh", tool.raw, fs::perms(0644));
  place("readme.txt", readme.raw, fs::perms(0600));  // set here: build 1 recorded 0644 too
  place("added.sh", added.raw, fs::perms(0644));
  ASSERT_TRUE(write_installed_state(install_, installed));
  auto store = format::ChunkStore::open(chunk_store_dir(install_));
  ASSERT_TRUE(store);
  const auto other_build = test::serve_chunk(node_, "a chunk of another build");
  for (const auto* chunk : {&script, &tool, &readme, &added, &other_build})
    ASSERT_TRUE(store->put(chunk->ref.hash, chunk->compressed));

  std::vector<std::string> chmodded;
  platform::set_fault_hook([&](std::string_view op, const fs::path& path) {
    if (op != "chmod") return 0;
    chmodded.push_back(path.filename().string());
    return path.filename() == "tool.sh" ? EPERM : 0;
  });
  test::LogCapture log;
  ASSERT_TRUE(run(target, &installed));
  EXPECT_EQ(stages_, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(logged(log, "INFO | plan: 4 files (0 changed); chunks reuse-file 4, reuse-local 0, cached 0, download 0 "
                          "(0.0 MB)"))
      << joined(log);
  EXPECT_EQ(read_text(installed_state_path(install_)), *target.to_json_pretty());
  for (const auto* chunk : {&script, &tool, &readme, &added}) EXPECT_FALSE(store->contains(chunk->ref.hash));
  EXPECT_TRUE(store->contains(other_build.ref.hash));

  // Files whose mode the new build changes, or that build 1 did not list, get the
  // new bits; one that cannot be changed is reported.
  EXPECT_EQ(chmodded, (std::vector<std::string>{"run.sh", "tool.sh", "added.sh"}));
  EXPECT_EQ(fs::status(install_ / "run.sh").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(install_ / "tool.sh").permissions(), fs::perms(0644));
  EXPECT_EQ(fs::status(install_ / "readme.txt").permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(install_ / "added.sh").permissions(), fs::perms(0750));
  EXPECT_TRUE(logged(log, fmt::format("WARN | chmod {}: Operation not permitted (os error 1)",
                                       (install_ / "tool.sh").string())))
      << joined(log);
}

// What a finished update leaves (the replaced file, the staging tree, the build's
// chunks) is set aside into the old folder, which goes in the background together
// with what earlier runs left there. What cannot be set aside (nowhere to put it, or
// its rename fails) goes at once. Either way the store stays, empty.
TEST_F(RunUpdateTest, LeftoversGoAfterTheUpdate) {
  struct Case {
    const char* name;
    bool old_folder_blocked;  // a file stands where the old folder belongs
    bool renames_fail;        // setting each folder aside fails
  };
  for (const Case c : {Case{"in the background", false, false}, Case{"at once, nowhere to put them", true, false},
                       Case{"at once, renames failing", false, true}}) {
    SCOPED_TRACE(c.name);
    test::remove_tree(install_);
    const auto kept = test::serve_chunk(node_, std::string("kept ") + c.name);
    const auto changed = test::serve_chunk(node_, std::string("changed ") + c.name);
    format::Manifest installed;
    installed.build = 1;
    installed.files = {test::file_of("kept.txt", {kept}), test::file_of("app.txt", {kept})};
    format::Manifest target = installed;
    target.build = 2;
    target.files[1] = test::file_of("app.txt", {changed});
    write_text(install_ / "kept.txt", kept.raw);
    write_text(install_ / "app.txt", kept.raw);
    ASSERT_TRUE(write_installed_state(install_, installed));
    if (c.old_folder_blocked) write_text(old_dir(install_), "in the way");
    else write_text(old_dir(install_) / "earlier/backup/x.dll", "left by an earlier run");
    int refused = 0;
    if (c.renames_fail)
      platform::set_fault_hook([&](std::string_view op, const fs::path& path) {
        const bool aside = path == backup_dir(install_) || path == staging_tree_dir(install_) ||
                           path == chunk_store_dir(install_);
        if (op != "rename" || !aside) return 0;
        ++refused;
        return EACCES;
      });

    ASSERT_TRUE(run(target, &installed));
    platform::set_fault_hook(nullptr);
    // The backup and the staging tree; the build's chunks left the store before the flush.
    EXPECT_EQ(refused, c.renames_fail ? 2 : 0);
    EXPECT_EQ(read_text(install_ / "app.txt"), changed.raw);
    EXPECT_FALSE(fs::exists(backup_dir(install_)));
    EXPECT_FALSE(fs::exists(staging_tree_dir(install_)));
    ASSERT_TRUE(fs::is_directory(chunk_store_dir(install_)));
    EXPECT_TRUE(fs::is_empty(chunk_store_dir(install_)));
    if (c.old_folder_blocked) {
      EXPECT_EQ(read_text(old_dir(install_)), "in the way");
      continue;
    }
    for (int waited = 0; fs::exists(old_dir(install_)) && waited < 200; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fs::exists(old_dir(install_)));
  }
}

// The flush of the built files writes out everything written on the file system: the
// downloaded chunks, built into the files by then, are deleted before it, so that their
// bytes never reach the disk. Chunks of other builds stay.
TEST_F(RunUpdateTest, TheBuildsChunksLeaveTheStoreBeforeTheFlush) {
  const auto target = app_update();
  const auto& fetched = target.files[0].chunks[0];
  auto store = format::ChunkStore::open(chunk_store_dir(install_));
  ASSERT_TRUE(store);
  const auto other_build = test::serve_chunk(node_, "a chunk of another build");
  ASSERT_TRUE(store->put(other_build.ref.hash, other_build.compressed));
  std::vector<std::pair<bool, bool>> at_flushes;  // (fetched chunk stored, other chunk stored)
  platform::set_fault_hook([&](std::string_view op, const fs::path&) {
    if (op == "sync dir") at_flushes.emplace_back(store->contains(fetched.hash), store->contains(other_build.ref.hash));
    return 0;
  });
  ASSERT_TRUE(run(target, nullptr));
  platform::set_fault_hook(nullptr);
  ASSERT_FALSE(at_flushes.empty());
  EXPECT_EQ(at_flushes.front(), std::make_pair(false, true));
  EXPECT_EQ(read_text(install_ / "app.txt"), "new content");
  EXPECT_TRUE(store->contains(other_build.ref.hash));
}

// The built files are flushed and closed on threads of their own while the next ones
// are built; one that fails there (a delayed write error) stops the run before any
// move, and the installation stays as it was.
TEST_F(RunUpdateTest, AFileThatFailsItsFlushStopsTheRunBeforeAnyMove) {
  const auto target = app_update();
  const fs::path built = partial_file(staging_tree_dir(install_), 0);
  platform::set_fault_hook([&](std::string_view op, const fs::path& path) {
    return op == "close" && path == built ? EIO : 0;
  });
  auto ran = run(target, nullptr);
  platform::set_fault_hook(nullptr);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message.rfind("flush ", 0), 0u) << ran.error().message;
  EXPECT_NE(ran.error().message.find(platform::os_error_text(EIO)), std::string::npos) << ran.error().message;
  EXPECT_EQ(read_text(install_ / "app.txt"), "old content");
  EXPECT_EQ(stages_, (std::vector<int>{0, 1, 2}));  // preparing, downloading, assembling
}

TEST_F(RunUpdateTest, ARunThatFailsInDownloadReportsNoLaterStage) {
  const auto chunk = test::serve_chunk(node_, "new content");
  format::Manifest target;
  target.build = 1;
  target.files = {test::file_of("app.txt", {chunk})};
  write_text(install_ / "app.txt", "old content");
  DownloadOptions download;
  download.cancel = std::make_shared<std::atomic<bool>>(true);

  auto ran = run(target, nullptr, download);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message, "download failed: download cancelled");
  EXPECT_EQ(stages_, (std::vector<int>{0, 1}));
  EXPECT_EQ(test::files_below(install_), (std::map<std::string, std::string>{{"app.txt", "old content"}}));
}

// The work folder, or a folder the run works in below it, replaced by a link to a
// folder that is not the installation's: the run is refused before anything is
// written, moved or removed there (a root run would otherwise clear the backup, the
// set-aside files and the staging tree of whatever the link names).
TEST_F(RunUpdateTest, AWorkFolderReachedThroughALinkIsRefusedAndNothingThereChanges) {
  const fs::path elsewhere = dir_ / "root-only";
  for (const char* linked : {".quola-update", ".quola-update/staging", ".quola-update/staging/tree",
                             ".quola-update/staging/chunks", ".quola-update/staging/patches", ".quola-update/backup",
                             ".quola-update/old"}) {
    SCOPED_TRACE(linked);
    test::remove_tree(install_);
    test::remove_tree(elsewhere);
    const auto target = app_update();
    for (const char* kept : {"keep", "backup/keep", "old/keep", "tree/keep", "staging/tree/keep",
                             "staging/patches/keep", "staging/quolatalk-updater.new"})
      write_text(elsewhere / kept, "not the installation's");
    fs::create_directories((install_ / linked).parent_path());
    fs::create_directory_symlink(elsewhere, install_ / linked);
    const auto before = test::files_below(elsewhere);

    auto ran = run(target, nullptr);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message,
              fmt::format("work folder refused: {} is not a plain folder", (install_ / linked).string()));
    EXPECT_EQ(test::files_below(elsewhere), before);
    EXPECT_EQ(read_text(install_ / "app.txt"), "old content");
    EXPECT_TRUE(stages_.empty());
  }
}

// A work folder that belongs to someone other than the run's user or the
// installation's owner is not the installation's either.
TEST_F(RunUpdateTest, AWorkFolderOfAnotherUserIsRefused) {
  std::string why;
  const auto user = test::ordinary_user(&why);
  if (!user) GTEST_SKIP() << why;
  const auto target = app_update();
  fs::create_directories(update_work_dir(install_));
  ASSERT_EQ(::chown(update_work_dir(install_).c_str(), user->uid, user->gid), 0);

  auto ran = run(target, nullptr);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message, fmt::format("work folder refused: {} belongs to user {}",
                                             update_work_dir(install_).string(), user->uid));
  EXPECT_EQ(read_text(install_ / "app.txt"), "old content");

  // Its own installation's work folder is the user's to have.
  ASSERT_EQ(::chown(install_.c_str(), user->uid, user->gid), 0);
  ASSERT_TRUE(run(target, nullptr));
  EXPECT_EQ(read_text(install_ / "app.txt"), "new content");
}

// One update of an installation at a time, whoever runs it: while another holds the
// work folder, a run (and a repair's stages) stops before it touches anything.
TEST_F(RunUpdateTest, AnotherUpdateOfTheInstallationIsNotJoined) {
  const auto target = app_update();
  write_text(backup_dir(install_) / "app.txt", "the other update's backup");
  const auto before = test::files_below(update_work_dir(install_));
  {
    auto held = take_work_folder(install_);
    ASSERT_TRUE(held) << held.error().message;
    const std::string busy = fmt::format("another update of {} is running", install_.string());
    auto ran = run(target, nullptr);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message, busy);
    auto repaired = run_update_stages(target, install_, nullptr, nullptr, nodes_, {}, nullptr);
    ASSERT_FALSE(repaired);
    EXPECT_EQ(repaired.error().message, busy);
    EXPECT_EQ(test::files_below(update_work_dir(install_)), before);
    EXPECT_EQ(read_text(backup_dir(install_) / "app.txt"), "the other update's backup");
  }
  ASSERT_TRUE(run(target, nullptr));
  EXPECT_EQ(read_text(install_ / "app.txt"), "new content");
}

TEST(WaitForExit, AGoneProcessContinuesAtOnce) {
  test::LogCapture log;
  EXPECT_TRUE(wait_for_exit(999'999'999));
  EXPECT_TRUE(logged(log, "INFO | waiting up to 30s for pid 999999999 to exit"));
}

}  // namespace
}  // namespace upd::engine
