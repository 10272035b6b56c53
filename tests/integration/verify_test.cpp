// --verify against a real loopback node serving releases made by the release tool.
#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "format/node_files.h"
#include "format/manifest.h"
#include "tests/support/release_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_node.h"
#include "updater/net/nodes.h"

namespace upd::test {
namespace {

namespace fs = std::filesystem;

// Every file below `root` with its content (the work directory included when asked).
std::map<std::string, std::string> tree_of(const fs::path& root, bool with_work_dir) {
  // Keys are paths relative to root with forward slashes, so the map compares directly with a
  // TreeSpec on any system.
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // A directory named .quola-update at any depth is skipped. disable_recursion_pending keeps its
    // files (installed.json, junk.bin, staging) out of the map, and continue drops the entry
    // itself.
    if (!with_work_dir && it->path().filename() == ".quola-update") {
      it.disable_recursion_pending();
      continue;
    }
    // Only regular files are recorded, so empty directories left behind do not show.
    if (it->is_regular_file()) files[it->path().lexically_relative(root).generic_string()] = read_text(it->path());
  }
  return files;
}

// The log messages (timestamp and level cut off) that start with `prefix`, in order.
std::vector<std::string> messages(const std::string& err, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream lines(err);
  // Lines without the " | INFO | " marker are dropped, so warnings and errors never appear here.
  // "T | INFO | verify: OK" yields "verify: OK".
  for (std::string line; std::getline(lines, line);) {
    static const std::string kInfo = " | INFO | ";
    const auto cut = line.find(kInfo);
    if (cut == std::string::npos) continue;
    const std::string message = line.substr(cut + kInfo.size());
    if (message.starts_with(prefix)) out.push_back(message);
  }
  return out;
}

class VerifyModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "node");
    // The manifest must be published before it is copied. Installed.json then holds exactly the
    // manifest the node serves, as if build 1 had been installed by the updater.
    releases_.publish("stable", 1, "1.0.0", build1_);
    make_tree(install_, build1_);
    write_text(install_ / ".quola-update/installed.json", read_text(dir_ / "node/stable/manifest-1-win32-x64.json"));
  }

  ProgramRun verify(std::vector<std::string> extra) {
    // The extra arguments go after the fixed ones, so tests add --dry-run or --build. The updater
    // runs as its own process against the loopback node, with the fixture's public key.
    std::vector<std::string> args = {"--verify", "--channel", "stable", "--base-url", node_.base_url(),
                                     "--pubkey", releases_.public_key(), "--target", install_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program(updater_exe(), args, private_user_dirs(dir_.path()));
  }

  format::Manifest manifest_of(std::uint64_t build) {
    // This is the manifest file the node serves for that build. A failed parse is only reported
    // through EXPECT, not stopped.
    auto m = format::manifest_from_json(read_text(dir_ / fmt::format("node/stable/manifest-{}-win32-x64.json", build)));
    EXPECT_TRUE(m);
    return *m;
  }

  const format::FileEntry& entry(const format::Manifest& m, const std::string& path) {
    // The returned reference points into m, so the manifest passed in must outlive the use of the
    // entry.
    auto it = std::find_if(m.files.begin(), m.files.end(), [&](const auto& f) { return f.path == path; });
    EXPECT_NE(it, m.files.end()) << path;
    return *it;
  }

  // The chunk paths the node was asked for, as a set.
  std::multiset<std::string> chunk_requests() const {
    // A multiset keeps duplicates, so a chunk fetched twice makes the comparison with the expected
    // downloads fail.
    std::multiset<std::string> out;
    for (const auto& request : node_.requests())
      if (request.path.starts_with("chunks/")) out.insert(request.path);
    return out;
  }

  // Damage of every kind: one flipped byte in a big file, a file cut to zero bytes, a
  // missing file, a stray copy of it under another name, and a stray file inside the
  // work directory (which verification ignores).
  void damage() {
    auto data = read_text(install_ / "data.bin");
    // Bitwise NOT changes the byte whatever its value. The offset lies inside data.bin, since
    // 3,500,000 < 6 × 1024 × 1024 = 6,291,456.
    data[kFlipAt] = static_cast<char>(~data[kFlipAt]);
    write_text(install_ / "data.bin", data);
    write_text(install_ / "sub/readme.txt", "");
    fs::remove(install_ / "lib/app.dll");
    // The stray file holds exactly lib/app.dll's bytes. Repair must still download that file's
    // chunks rather than take them from here.
    write_text(install_ / "stray.txt", build1_.at("lib/app.dll"));
    write_text(install_ / ".quola-update/junk.bin", "not a problem");
  }

  static constexpr std::size_t kFlipAt = 3'500'000;
  TempDir dir_;
  TestNode node_{dir_ / "node"};
  ReleaseFixture releases_{dir_ / "node"};
  fs::path install_ = dir_ / "install";
  TreeSpec build1_{{"quolatalk.exe", seeded_bytes(300000, 1)},
                   {"data.bin", seeded_bytes(6 * 1024 * 1024, 2)},
                   {"lib/app.dll", seeded_bytes(400000, 3)},
                   {"sub/readme.txt", "hello, this is build 1"}};
};

TEST_F(VerifyModeTest, ACleanInstallationPassesWithoutAnyRequest) {
  // A file under staging must not count as an extra file.
  write_text(install_ / ".quola-update/staging/leftover.tmp", "ignored");
  auto run = verify({});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(messages(run.err, "verify:"), std::vector<std::string>{"verify: OK, 4 files match manifest build 1"});
  // A clean check uses installed.json alone, so not even the manifest is fetched.
  EXPECT_TRUE(node_.requests().empty());
}

TEST_F(VerifyModeTest, DryRunReportsEachProblemInOrderAndChangesNothing) {
  damage();
  // The snapshot includes the work directory, so the dry run must leave junk.bin and
  // installed.json untouched as well.
  const auto before = tree_of(install_, true);
  auto run = verify({"--dry-run"});
  // Exit code 12 means problems were found but not fixed. The expected order is missing files,
  // then corrupt ones in path order, then extras. Four problems are counted; junk.bin is not among
  // them.
  EXPECT_EQ(run.exit_code, 12) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(messages(run.err, "verify:"), (std::vector<std::string>{
                                              "verify: missing lib/app.dll",
                                              "verify: corrupt data.bin",
                                              "verify: corrupt sub/readme.txt",
                                              "verify: extra stray.txt",
                                              "verify: 4 problem(s) (dry-run, not fixing)",
                                          }));
  EXPECT_EQ(tree_of(install_, true), before);
  EXPECT_TRUE(node_.requests().empty());
}

TEST_F(VerifyModeTest, RepairFetchesOnlyWhatNoIntactFileHolds) {
  damage();
  const auto manifest = manifest_of(1);
  // Expected downloads: the one chunk of data.bin with the flipped byte, and every
  // chunk of the missing and the emptied file (the stray copy is no source).
  std::multiset<std::string> expected;
  const auto& data = entry(manifest, "data.bin");
  // At least three chunks makes the reuse of intact data.bin chunks measurable.
  ASSERT_GE(data.chunks.size(), 3u);
  // Only the chunk whose range [offset, offset + size) contains the flipped byte is expected. The
  // other data.bin chunks are reused from the damaged file itself.
  for (const auto& c : data.chunks)
    if (c.offset <= kFlipAt && kFlipAt < c.offset + c.size) expected.insert(format::chunk_path(c.hash));
  for (const auto* path : {"lib/app.dll", "sub/readme.txt"})
    for (const auto& c : entry(manifest, path).chunks) expected.insert(format::chunk_path(c.hash));

  auto run = verify({});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(chunk_requests(), expected);
  const auto plan = messages(run.err, "plan:");
  ASSERT_EQ(plan.size(), 1u);
  // reuse-file counts the intact quolatalk.exe's chunks. reuse-local counts data.bin's chunks
  // minus the one damaged (with 5 chunks, 4). Only the text before the opening parenthesis is
  // compared.
  const std::string plan_start =
      fmt::format("plan: 4 files (3 changed); chunks reuse-file {}, reuse-local {}, cached 0, download {} (",
                  entry(manifest, "quolatalk.exe").chunks.size(), data.chunks.size() - 1, expected.size());
  EXPECT_TRUE(plan[0].starts_with(plan_start)) << plan[0];
  EXPECT_EQ(messages(run.err, "verify:"), (std::vector<std::string>{
                                              "verify: missing lib/app.dll",
                                              "verify: corrupt data.bin",
                                              "verify: corrupt sub/readme.txt",
                                              "verify: extra stray.txt",
                                              "verify: fixing 3 broken/missing, removing 1 extra",
                                              "verify: removed extra stray.txt",
                                              "verify: repair complete",
                                          }));
  // The repaired tree must equal build 1 exactly, so stray.txt is gone. Backup and staging/tree
  // are cleaned up, and installed.json still names build 1.
  EXPECT_EQ(tree_of(install_, false), build1_);
  EXPECT_FALSE(fs::exists(install_ / ".quola-update/backup"));
  EXPECT_FALSE(fs::exists(install_ / ".quola-update/staging/tree"));
  EXPECT_EQ(format::manifest_from_json(read_text(install_ / ".quola-update/installed.json"))->build, 1u);

  // A second run confirms the repaired installation passes with no problems.
  auto again = verify({});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(messages(again.err, "verify:"), std::vector<std::string>{"verify: OK, 4 files match manifest build 1"});
}

TEST_F(VerifyModeTest, AgainstAnotherBuildRepairTurnsTheInstallationIntoIt) {
  TreeSpec build2 = build1_;
  // Build 2 changes 4 bytes at offset 100 of data.bin, drops lib/app.dll and adds new.txt, which
  // still makes 4 files.
  build2["data.bin"].replace(100, 4, "EDIT");
  build2.erase("lib/app.dll");
  build2["new.txt"] = "new in build 2";
  releases_.publish("stable", 2, "2.0.0", build2);

  auto dry = verify({"--build", "2", "--dry-run"});
  EXPECT_EQ(dry.exit_code, 12) << dry.err;
  EXPECT_EQ(messages(dry.err, "verify:"), (std::vector<std::string>{
                                              "verify: missing new.txt",
                                              "verify: corrupt data.bin",
                                              "verify: extra lib/app.dll",
                                              "verify: 3 problem(s) (dry-run, not fixing)",
                                          }));
  // The dry run fetches the build 2 manifest and its signature exactly once each and leaves the
  // tree as build 1.
  EXPECT_EQ(node_.request_count("stable/manifest-2-win32-x64.json"), 1);
  EXPECT_EQ(node_.request_count("stable/manifest-2-win32-x64.json.sig"), 1);
  EXPECT_EQ(tree_of(install_, false), build1_);

  auto repair = verify({"--build", "2"});
  EXPECT_EQ(repair.exit_code, 0) << repair.err;
  EXPECT_EQ(tree_of(install_, false), build2);
  // After repair, installed.json names build 2, so a plain verify checks against build 2.
  EXPECT_EQ(format::manifest_from_json(read_text(install_ / ".quola-update/installed.json"))->build, 2u);
  auto now = verify({});
  EXPECT_EQ(messages(now.err, "verify:"), std::vector<std::string>{"verify: OK, 4 files match manifest build 2"});
}

TEST_F(VerifyModeTest, FailuresAreErrorsAndLeaveTheInstallationAlone) {
  damage();
  const auto before = tree_of(install_, false);
  const auto manifest = manifest_of(1);
  const auto& readme = entry(manifest, "sub/readme.txt");
  // The emptied readme must be downloaded, so making its first chunk fail makes the repair fail.
  const std::string missing_chunk = format::chunk_path(readme.chunks.at(0).hash);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"no installed state", [&] { fs::remove(install_ / ".quola-update/installed.json"); }, {},
       "no installed.json; pass --build <n> to verify against a manifest"},
      {"unknown build", [] {}, {"--build", "7"}, "GET stable/manifest-7-win32-x64.json: http 404"},
      {"bad build number", [] {}, {"--build", "seven"}, "--build: invalid number 'seven'"},
      {"chunk missing on the node", [&] { node_.fail(missing_chunk, 404); }, {},
       fmt::format("download failed: GET {}: http 404", missing_chunk)},
  };
  // Each case restores installed.json (the first case deletes it) and clears the node's faults, so
  // no case leaks into the next.
  const auto installed = read_text(install_ / ".quola-update/installed.json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(install_ / ".quola-update/installed.json", installed);
    node_.clear_faults();
    c.arrange();
    auto run = verify(c.args);
    // Every failure exits 1 with the error as the last stderr line and leaves the tree outside the
    // work directory as it was.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.ends_with("error: " + c.message + "\n")) << run.err;
    EXPECT_EQ(tree_of(install_, false), before);
  }
}

}  // namespace
}  // namespace upd::test
