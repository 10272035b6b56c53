// --apply from end to end: the real executable against a loopback node serving
// releases made by the release tool, including runs killed at every stage.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "format/manifest.h"
#include "platform/registry.h"
#include "tests/support/release_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_node.h"
#include "tests/support/test_user.h"

namespace upd::test {
namespace {

namespace fs = std::filesystem;

std::set<std::string> chunk_requests(const TestNode& node) {
  std::set<std::string> paths;
  for (const auto& request : node.requests())
    if (request.path.starts_with("chunks/")) paths.insert(request.path);
  return paths;
}

class ApplyTest : public ::testing::Test {
 protected:
  ProgramOptions isolated() const { return private_user_dirs(dir_.path()); }
  std::vector<std::string> apply_args(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"--apply", "--channel", "stable", "--base-url", node_.base_url(),
                                     "--pubkey", releases_.public_key(), "--target", install_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  ProgramRun apply(std::vector<std::string> extra = {}) {
    return run_program(updater_exe(), apply_args(std::move(extra)), isolated());
  }
  format::Manifest manifest_of(std::uint64_t build) {
    auto m = format::manifest_from_json(read_text(dir_ / fmt::format("node/stable/manifest-{}-win32-x64.json", build)));
    EXPECT_TRUE(m);
    return *m;
  }

  TempDir dir_;
  TestNode node_{dir_ / "node"};
  ReleaseFixture releases_{dir_ / "node"};
  fs::path install_ = dir_ / "install";
  const std::string big_ = seeded_bytes(5 * 1024 * 1024, 21);
  TreeSpec build1_{{"quolatalk.exe", seeded_bytes(400000, 1)},
                   {"resources/app.asar", big_},
                   {"resources/old.txt", "dropped in build 2"},
                   {"locales/en.pak", "english"}};
  TreeSpec build2_ = [this] {
    TreeSpec t = build1_;
    t.erase("resources/old.txt");
    t["quolatalk.exe"] = seeded_bytes(400000, 2);
    t["resources/app.asar"].replace(3'000'000, 64, std::string(64, 'Q'));
    t["locales/ru.pak"] = "русский";
    return t;
  }();
};

TEST_F(ApplyTest, UpdatesDownloadingOnlyWhatTheMachineLacks) {
  releases_.publish("stable", 1, "1.0.0", build1_);
  make_tree(install_, {{"quolatalk.exe", "placeholder"}});
  auto first = apply();
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, "updated to build 1 (1.0.0)\n");
  EXPECT_EQ(files_below(install_), build1_);

  releases_.publish("stable", 2, "1.1.0", build2_);
  const auto before = chunk_requests(node_);
  auto second = apply();
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, "updated to build 2 (1.1.0)\n");
  EXPECT_EQ(files_below(install_), build2_);

  // Only chunks that no file of build 1 holds travel; each once.
  std::set<std::string> old_chunks, expected;
  for (const auto& file : manifest_of(1).files)
    for (const auto& c : file.chunks) old_chunks.insert(c.hash);
  for (const auto& file : manifest_of(2).files)
    for (const auto& c : file.chunks)
      if (!old_chunks.count(c.hash)) expected.insert(fmt::format("chunks/{}/{}.zst", c.hash.substr(0, 2), c.hash));
  std::set<std::string> fetched;
  for (const auto& request : node_.requests())
    if (request.path.starts_with("chunks/") && !before.count(request.path)) fetched.insert(request.path);
  EXPECT_EQ(fetched, expected);
  for (const auto& path : expected) EXPECT_EQ(node_.request_count(path), 1) << path;

  // The new state is recorded and the work directories are cleared.
  EXPECT_EQ(read_text(install_ / ".quola-update/installed.json"), *manifest_of(2).to_json_pretty());
  EXPECT_FALSE(fs::exists(install_ / ".quola-update/backup"));
  EXPECT_FALSE(fs::exists(install_ / ".quola-update/staging/tree"));
  for (const auto& entry : fs::recursive_directory_iterator(install_ / ".quola-update/staging/chunks"))
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
  ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
  auto build = platform::registry_get_value("Software\\quolaTalk", "InstallBuild");
  auto dir = platform::registry_get_value("Software\\quolaTalk", "InstallDir");
  ::unsetenv("XDG_STATE_HOME");
  ASSERT_TRUE(build && *build && dir && *dir);
  EXPECT_EQ((*build)->dword, 2u);
  EXPECT_EQ((*dir)->text, install_.string());
  EXPECT_NE(read_text(dir_ / "appdata/quolaTalk/updater/config.json").find(install_.string()), std::string::npos);

  auto again = apply();
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out, "already up to date\n");
  auto forced = apply({"--force"});
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_EQ(forced.out, "updated to build 2 (1.1.0)\n");
  EXPECT_NE(forced.err.find("plan: 4 files (0 changed)"), std::string::npos) << forced.err;
}

// Each run that installs a build says where its time went, in the log and, with
// --json, on stdout; a run that installs nothing says so in JSON too.
TEST_F(ApplyTest, SaysWhereTheTimeOfARunWent) {
  releases_.publish("stable", 1, "1.0.0", build1_);
  make_tree(install_, {{"quolatalk.exe", "placeholder"}});
  auto first = apply({"--json"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::regex times(
      R"(INFO \| stage times: plan \d+\.\d ms, download \d+\.\d ms, assemble \d+\.\d ms, flush \d+\.\d ms, )"
      R"(move \d+\.\d ms, finish \d+\.\d ms, total \d+\.\d ms; \d+ flush calls\n)");
  EXPECT_TRUE(std::regex_search(first.err, times)) << first.err;
  // The line comes after the run's last step.
  EXPECT_LT(first.err.find("apply complete: build 1"), first.err.find("stage times:")) << first.err;
  const std::string ms = R"(\d+(\.\d)?)";
  EXPECT_TRUE(std::regex_match(first.out, std::regex(fmt::format(
      R"(\{{"updated":true,"build":1,"version":"1\.0\.0","stage_ms":\{{"plan":{0},"download":{0},"assemble":{0},)"
      R"("flush":{0},"move":{0},"finish":{0},"total":{0}\}},"flush_calls":\d+\}}\n)", ms))))
      << first.out;

  auto again = apply({"--json"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "{\"updated\":false,\"installed\":1}\n");
  EXPECT_EQ(again.err.find("stage times:"), std::string::npos) << again.err;
}

// The flushes and requests of a small update are the ones it needs, and no more: the
// count is easy to raise unnoticed (a flush per file, a request per check) and costs
// more than the work itself on a small update.
TEST_F(ApplyTest, ASmallUpdateFlushesAndAsksOnlyWhatItNeeds) {
  if (run_program("/usr/bin/strace", {"-qq", "-o", "/dev/null", "/bin/true"}).exit_code != 0)
    GTEST_SKIP() << "strace cannot trace here";
  TreeSpec old_tree = {{"quolatalk.exe", seeded_bytes(200000, 1)},
                       {"lib/a.dll", seeded_bytes(100000, 2)},
                       {"lib/b.dll", seeded_bytes(100000, 3)},
                       {"readme.txt", "unchanged"}};
  TreeSpec new_tree = old_tree;
  new_tree["lib/a.dll"] = seeded_bytes(100000, 4);
  new_tree["lib/b.dll"] = seeded_bytes(100000, 5);
  releases_.publish("stable", 1, "1.0.0", old_tree);
  make_tree(install_, {{"quolatalk.exe", "placeholder"}});
  ASSERT_EQ(apply().exit_code, 0);
  releases_.publish("stable", 2, "1.1.0", new_tree);
  std::set<std::string> new_chunks;
  for (const auto& file : manifest_of(2).files)
    if (file.path.starts_with("lib/"))
      for (const auto& c : file.chunks) new_chunks.insert(c.hash);

  const auto requests_before = node_.requests().size();
  const auto trace = dir_ / "flushes.trace";
  std::vector<std::string> traced = {"-f", "-qq", "-o", trace.string(), "-e", "trace=fsync,fdatasync,syncfs",
                                     updater_exe().string()};
  for (auto& arg : apply_args()) traced.push_back(arg);
  auto run = run_program("/usr/bin/strace", traced, isolated());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(files_below(install_), new_tree);

  std::map<std::string, int> calls;
  std::istringstream lines(read_text(trace));
  for (std::string line; std::getline(lines, line);)
    for (const char* name : {"fsync(", "fdatasync(", "syncfs("})
      if (line.find(name) != std::string::npos) ++calls[name];
  // One syncfs makes the assembled files and the new installed.json (under its
  // temporary name) durable before the first move, one the moves before installed.json
  // takes its name; its folder takes an fsync after that rename, and so does the
  // registry's stand-in.
  EXPECT_EQ(calls["syncfs("], 2) << read_text(trace);
  EXPECT_EQ(calls["fsync("], 2) << read_text(trace);
  EXPECT_EQ(calls["fdatasync("], 0) << read_text(trace);
  EXPECT_NE(run.err.find("; 4 flush calls"), std::string::npos) << run.err;

  // The feed and the manifest with their signatures, then each new chunk once.
  std::multiset<std::string> asked;
  const auto requests = node_.requests();
  for (std::size_t i = requests_before; i < requests.size(); ++i) asked.insert(requests[i].path);
  std::multiset<std::string> expected = {"stable/feed-win32-x64.json", "stable/feed-win32-x64.json.sig",
                                         "stable/manifest-2-win32-x64.json", "stable/manifest-2-win32-x64.json.sig"};
  for (const auto& hash : new_chunks) expected.insert(fmt::format("chunks/{}/{}.zst", hash.substr(0, 2), hash));
  EXPECT_EQ(asked, expected);
}

// A folder of one build can be a file in the next, and the file a folder again.
TEST_F(ApplyTest, AFolderCanBecomeAFileAndTheFileAFolderAgain) {
  make_tree(install_, {{"quolatalk.exe", "placeholder"}});
  const TreeSpec builds[] = {
      {{"quolatalk.exe", "exe"}, {"x/y", "y of build 1"}, {"x/sub/z", "z of build 1"}},
      {{"quolatalk.exe", "exe"}, {"x", "x of build 2"}},
      {{"quolatalk.exe", "exe"}, {"x/y", "y of build 3"}},
  };
  for (std::uint64_t build = 1; build <= 3; ++build) {
    SCOPED_TRACE(build);
    releases_.publish("stable", build, fmt::format("1.{}.0", build), builds[build - 1]);
    auto run = apply();
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(files_below(install_), builds[build - 1]);
  }
}

TEST_F(ApplyTest, NoReleasesInAnEmptyChannel) {
  make_tree(install_, {{"quolatalk.exe", "x"}});
  auto run = apply();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "no releases\n");
  EXPECT_NE(run.err.find("INFO | no releases in channel (feed absent)"), std::string::npos);
}

TEST_F(ApplyTest, AnAbortedDownloadChangesNothingAndTheNextRunReusesItsChunks) {
  releases_.publish("stable", 1, "1.0.0", build1_);
  make_tree(install_, {{"quolatalk.exe", "placeholder"}});
  auto aborted = apply({"--test-fail-after-chunks", "2"});
  EXPECT_EQ(aborted.exit_code, 1);
  EXPECT_TRUE(aborted.err.ends_with("error: download failed: test-injected abort after 2 chunks\n")) << aborted.err;
  EXPECT_EQ(files_below(install_), (TreeSpec{{"quolatalk.exe", "placeholder"}}));

  auto bad = apply({"--test-fail-after-chunks", "x"});
  EXPECT_TRUE(bad.err.ends_with("error: --test-fail-after-chunks: invalid number 'x'\n")) << bad.err;

  const auto fetched_before = node_.requests().size();
  auto rerun = apply();
  ASSERT_EQ(rerun.exit_code, 0) << rerun.err;
  // Workers that had claimed a chunk before the abort finish it, so at least two are kept.
  std::smatch cached;
  ASSERT_TRUE(std::regex_search(rerun.err, cached, std::regex(", cached (\\d+), "))) << rerun.err;
  EXPECT_GE(std::stoi(cached[1]), 2);
  EXPECT_EQ(files_below(install_), build1_);
  EXPECT_GT(node_.requests().size(), fetched_before);
}

TEST_F(ApplyTest, WaitsForTheApplicationToExit) {
  releases_.publish("stable", 1, "1.0.0", build1_);
  make_tree(install_, {{"quolatalk.exe", "placeholder"}});
  BackgroundProgram app("/bin/sleep", {"1"});
  const auto start = std::chrono::steady_clock::now();
  auto run = apply({"--pid", std::to_string(app.pid())});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
  EXPECT_NE(run.err.find(fmt::format("INFO | waiting up to 30s for pid {} to exit", app.pid())), std::string::npos);
  auto bad = apply({"--pid", "4294967296"});
  EXPECT_TRUE(bad.err.ends_with("error: --pid: invalid number '4294967296'\n")) << bad.err;
}

// The one state a killed run can leave without the executable in place: the old
// quolatalk.exe already in the backup, the new one still in staging. The folder must
// still be found, by --target and by the default candidates, and the next run finishes.
TEST_F(ApplyTest, ARunKilledBetweenTheExecutablesTwoMovesIsFinishedByTheNext) {
  releases_.publish("stable", 1, "1.0.0", build1_);
  make_tree(install_, {{"quolatalk.exe", "placeholder"}});
  ASSERT_EQ(apply().exit_code, 0);
  releases_.publish("stable", 2, "1.1.0", build2_);
  auto interrupt = [&] {
    fs::create_directories(install_ / ".quola-update/backup");
    fs::rename(install_ / "quolatalk.exe", install_ / ".quola-update/backup/quolatalk.exe");
  };
  interrupt();
  auto check = run_program(updater_exe(), {"--check", "--channel", "stable", "--base-url", node_.base_url(),
                                           "--pubkey", releases_.public_key(), "--target", install_.string()},
                           isolated());
  EXPECT_EQ(check.exit_code, 10) << check.err;
  auto finished = apply();
  ASSERT_EQ(finished.exit_code, 0) << finished.err;
  EXPECT_EQ(files_below(install_), build2_);
  EXPECT_FALSE(fs::exists(install_ / ".quola-update/backup"));

  // Found without --target too, through the folder recorded by the last update.
  interrupt();
  auto args = apply_args({"--force"});
  args.erase(args.end() - 3, args.end() - 1);  // drop "--target <dir>"
  auto found = run_program(updater_exe(), args, isolated());
  ASSERT_EQ(found.exit_code, 0) << found.err;
  EXPECT_EQ(files_below(install_), build2_);
}

// Entries an update must never enter: a link to a folder outside the installation
// where the build has a folder, a link to an outside file with the right bytes at a
// target path, and a named pipe at a target path. Each is replaced as an entry;
// nothing outside changes, nothing hangs, and verify then agrees with the update.
TEST_F(ApplyTest, LinksAndPipesAreReplacedNeverEntered) {
  const TreeSpec build1 = {{"quolatalk.exe", "exe 1"}, {"lib/a.so", "a"}, {"lib/keep.txt", "keep"},
                           {"link.txt", "right bytes"}, {"pipe.dat", "pipe"}};
  TreeSpec build2 = build1;
  build2.erase("lib/a.so");
  build2["lib/b.so"] = "b";
  build2["quolatalk.exe"] = "exe 2";
  build2["tool.sh"] = "#!/bin/sh\n";
  releases_.publish("stable", 1, "1.0.0", build1);
  make_tree(install_, {{"quolatalk.exe", "placeholder"}});
  ASSERT_EQ(apply().exit_code, 0);
  // Group and other write bits in the publisher's tree are not installed.
  releases_.publish("stable", 2, "1.1.0", build2, [](publisher::ReleaseOptions& o) {
    fs::permissions(o.tree / "tool.sh", fs::perms::all);
    fs::permissions(o.tree / "link.txt", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  });

  const auto outside = dir_ / "outside";
  make_tree(outside, {{"a.so", "a"}, {"keep.txt", "keep"}, {"file.txt", "right bytes"}});
  fs::permissions(outside / "file.txt", fs::perms::owner_read | fs::perms::owner_write);
  const auto outside_before = files_below(outside);
  fs::remove_all(install_ / "lib");
  fs::create_directory_symlink(outside, install_ / "lib");
  fs::remove(install_ / "link.txt");
  fs::create_symlink(outside / "file.txt", install_ / "link.txt");
  fs::remove(install_ / "pipe.dat");
  ASSERT_EQ(::mkfifo((install_ / "pipe.dat").c_str(), 0644), 0);

  auto check = run_program(updater_exe(), {"--check", "--channel", "stable", "--base-url", node_.base_url(),
                                           "--pubkey", releases_.public_key(), "--target", install_.string()},
                           isolated());
  EXPECT_EQ(check.exit_code, 10) << check.err;
  auto run = apply();
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(files_below(outside), outside_before);
  EXPECT_EQ(fs::status(outside / "file.txt").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  for (const char* entry : {"lib", "link.txt", "pipe.dat"}) EXPECT_FALSE(fs::is_symlink(install_ / entry)) << entry;
  EXPECT_TRUE(fs::is_regular_file(install_ / "pipe.dat"));
  EXPECT_EQ(files_below(install_), build2);
  EXPECT_EQ(fs::status(install_ / "tool.sh").permissions(), static_cast<fs::perms>(0755));
  EXPECT_EQ(fs::status(install_ / "link.txt").permissions(), static_cast<fs::perms>(0744));

  auto verify = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"--verify", "--channel", "stable", "--base-url", node_.base_url(),
                                     "--pubkey", releases_.public_key(), "--target", install_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program(updater_exe(), args, isolated());
  };
  auto clean = verify({});
  EXPECT_EQ(clean.exit_code, 0) << clean.err;

  // Verify sees the same tree as the update did: the links are problems, not errors,
  // and repair replaces them without entering them.
  fs::remove_all(install_ / "lib");
  fs::create_directory_symlink(outside, install_ / "lib");
  fs::remove(install_ / "link.txt");
  fs::create_symlink(outside / "file.txt", install_ / "link.txt");
  auto found = verify({"--dry-run"});
  EXPECT_EQ(found.exit_code, 12) << found.err;
  for (const char* line : {"INFO | verify: missing lib/b.so", "INFO | verify: corrupt link.txt", "INFO | verify: extra lib"})
    EXPECT_NE(found.err.find(line), std::string::npos) << line << "\n" << found.err;
  auto repaired = verify({});
  EXPECT_EQ(repaired.exit_code, 0) << repaired.err;
  EXPECT_EQ(files_below(install_), build2);
  EXPECT_EQ(files_below(outside), outside_before);
  EXPECT_FALSE(fs::is_symlink(install_ / "lib"));
}

// installed.json replaced by a named pipe, or by a link to a manifest elsewhere, is no
// installed state to every mode, at once: nothing waits for a writer that never comes,
// and nothing is read through a link. The update then writes a real one.
TEST_F(ApplyTest, AnInstalledStateThatIsAPipeOrALinkIsNoInstalledState) {
  releases_.publish("stable", 1, "1.0.0", build1_);
  const fs::path elsewhere = dir_ / "elsewhere.json";
  fs::copy_file(dir_ / "node/stable/manifest-1-win32-x64.json", elsewhere);
  struct Case {
    const char* mode;
    std::vector<std::string> extra;
    int exit_code;
    const char* line;
  } cases[] = {
      {"--check", {}, 10, "update available: build 1"},
      {"--verify", {"--dry-run"}, 1, "no installed.json; pass --build <n> to verify against a manifest"},
      {"--apply", {}, 0, "updated to build 1"},
  };
  for (const bool pipe : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(pipe ? "pipe " : "link ") + c.mode);
      // A folder of its own per run: an update's old files may still be going away.
      const fs::path install = dir_ / fmt::format("install-{}{}", pipe ? "pipe" : "link", c.mode);
      const fs::path state = install / ".quola-update/installed.json";
      make_tree(install, {{"quolatalk.exe", "placeholder"}});
      fs::create_directories(state.parent_path());
      if (pipe)
        ASSERT_EQ(::mkfifo(state.c_str(), 0644), 0);
      else
        fs::create_symlink(elsewhere, state);
      std::vector<std::string> args = {c.mode, "--channel", "stable", "--base-url", node_.base_url(),
                                       "--pubkey", releases_.public_key(), "--target", install.string()};
      args.insert(args.end(), c.extra.begin(), c.extra.end());
      BackgroundProgram program(updater_exe(), args, isolated());
      auto run = program.wait_at_most(std::chrono::seconds(60));
      ASSERT_TRUE(run) << c.mode << " waits on the pipe";
      EXPECT_EQ(run->exit_code, c.exit_code) << run->err;
      EXPECT_NE((run->out + run->err).find(c.line), std::string::npos) << run->out << run->err;
      if (std::string_view(c.mode) == "--apply") {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(state)));
        EXPECT_EQ(files_below(install), build1_);
      }
    }
  }
}

// What a failed or killed run can leave in the work folder never blocks the next run:
// a file in the staging tree where the new build has a folder, a folder in the backup
// where a replaced file goes, and a half-written temporary file.
TEST_F(ApplyTest, LeftoversOfAnEarlierRunDoNotBlockTheNext) {
  releases_.publish("stable", 1, "1.0.0", build1_);
  make_tree(install_, {{"quolatalk.exe", "placeholder"}});
  ASSERT_EQ(apply().exit_code, 0);
  TreeSpec build2 = build2_;
  build2["foo/bar"] = "a folder now";
  releases_.publish("stable", 2, "1.1.0", build2);
  make_tree(install_ / ".quola-update/staging/tree", {{"foo", "a file then"}, {"locales/ru.pak.tmp", "half"}});
  make_tree(install_ / ".quola-update/backup", {{"quolatalk.exe/inside", "a folder left here"}});

  auto run = apply();
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(files_below(install_), build2);
  EXPECT_FALSE(fs::exists(install_ / ".quola-update/backup"));
  EXPECT_FALSE(fs::exists(install_ / ".quola-update/staging/tree"));
}

// An elevated copy takes no instance lock (its parent holds that one), but no update
// of the same installation, by any user, runs beside another: the second waits for
// nothing and changes nothing.
TEST_F(ApplyTest, AnElevatedRunDoesNotJoinAnotherUpdateOfTheInstallation) {
  releases_.publish("stable", 1, "1.0.0", build1_);
  make_tree(install_, {{"quolatalk.exe", "placeholder"}});
  const auto ready = dir_ / "ready";
  BackgroundProgram holder(UPD_LOCK_HOLDER_EXE, {ready.string(), "60000", install_.string()}, isolated());
  for (int i = 0; i < 3000 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(ready)) << "lock holder did not start";

  auto second = apply({"--elevated"});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_TRUE(second.err.ends_with(fmt::format("error: another update of {} is running\n", install_.string())))
      << second.err;
  EXPECT_EQ(files_below(install_), (TreeSpec{{"quolatalk.exe", "placeholder"}}));
  EXPECT_FALSE(fs::exists(install_ / ".quola-update/staging"));

  holder.kill_now(SIGKILL);
  holder.wait();
  auto after = apply({"--elevated"});
  ASSERT_EQ(after.exit_code, 0) << after.err;
  EXPECT_EQ(files_below(install_), build1_);
}

// A path that holds a line break cannot forge a log line of its own.
TEST_F(ApplyTest, APathWithALineBreakWritesNoLineOfItsOwn) {
  releases_.publish("stable", 1, "1.0.0", build1_);
  const std::string forged = "2026-01-01T00:00:00Z | ERROR | forged line";
  install_ = dir_ / ("nl\n" + forged);
  make_tree(install_, {{"quolatalk.exe", "placeholder"}});
  auto run = apply();
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string log = read_text(dir_ / "appdata/quolaTalk/updater/logs/updater.log");
  for (const std::string* text : {&log, static_cast<const std::string*>(&run.err)}) {
    EXPECT_EQ(text->find("\n" + forged), std::string::npos) << *text;
    EXPECT_NE(text->find("nl\\n" + forged), std::string::npos) << *text;
  }
}

// Run as root on behalf of a user (pkexec sets PKEXEC_UID), the updater writes the
// user's log, configuration and registry store. What it makes in the user's folders
// belongs to the user, and a name the user planted there is never written through.
TEST_F(ApplyTest, AnElevatedRunWritesTheUsersFilesAsTheirsAndNeverThroughTheirLinks) {
  std::string why;
  const auto user = test::ordinary_user(&why);
  if (!user) GTEST_SKIP() << why;
  releases_.publish("stable", 1, "1.0.0", build1_);
  const fs::path home = dir_ / "home";
  fs::create_directories(home);
  ASSERT_EQ(::chown(home.c_str(), user->uid, user->gid), 0);
  auto options = isolated();
  options.env["PKEXEC_UID"] = std::to_string(user->uid);
  options.env["SUDO_UID"] = std::nullopt;
  options.env["APPDATA"] = (home / ".config").string();
  options.env["XDG_STATE_HOME"] = (home / ".local/state").string();
  auto elevated_apply = [&] { return run_program(updater_exe(), apply_args({"--elevated"}), options); };

  // A user without the folders yet: each one made is the user's.
  make_tree(install_, {{"quolatalk.exe", "placeholder"}});
  auto first = elevated_apply();
  ASSERT_EQ(first.exit_code, 0) << first.err;
  for (const char* made : {".config", ".config/quolaTalk", ".config/quolaTalk/updater",
                           ".config/quolaTalk/updater/logs", ".config/quolaTalk/updater/logs/updater.log",
                           ".config/quolaTalk/updater/config.json", ".local", ".local/state",
                           ".local/state/quolaTalk-registry", ".local/state/quolaTalk-registry/hkcu.json"}) {
    SCOPED_TRACE(made);
    struct stat st {};
    ASSERT_EQ(::lstat((home / made).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user->uid);
  }
  // The installation in a folder of root's stays root's.
  struct stat installed {};
  ASSERT_EQ(::lstat((install_ / ".quola-update/installed.json").c_str(), &installed), 0);
  EXPECT_EQ(installed.st_uid, 0u);

  // The user's names, linked to files of root's.
  const fs::path victim = dir_ / "root-only";
  fs::create_directories(victim);
  for (const char* name : {"log", "config", "registry"}) {
    write_text(victim / name, "root's own");
    fs::permissions(victim / name, fs::perms::owner_read | fs::perms::owner_write);
  }
  fs::remove(home / ".config/quolaTalk/updater/logs/updater.log");
  fs::remove(home / ".config/quolaTalk/updater/config.json");  // so that the run saves it again
  fs::create_symlink(victim / "log", home / ".config/quolaTalk/updater/logs/updater.log");
  fs::create_symlink(victim / "config", home / ".config/quolaTalk/updater/config.json.tmp");
  fs::create_symlink(victim / "registry", home / ".local/state/quolaTalk-registry/hkcu.json.tmp");
  releases_.publish("stable", 2, "1.1.0", build2_);
  auto second = elevated_apply();
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(files_below(install_), build2_);
  for (const char* name : {"log", "config", "registry"}) EXPECT_EQ(read_text(victim / name), "root's own") << name;
  EXPECT_NE(read_text(home / ".config/quolaTalk/updater/config.json").find("install_dir"), std::string::npos);
}

// Kills a real --apply with SIGKILL at points spread over the whole run (download,
// assembly, the moves, finishing), runs --apply again after each kill, and checks that
// the installation always ends as exactly the new build with nothing else touched.
// The points are counted in the run's own file and network system calls, not in clock
// time, so that they land in the same stages on a fast or a loaded machine: strace
// writes each call into a small pipe, and the run stops until the test has read it.
// Run with a release of chunks only, and with one that offers patches.
class KilledApplyTest : public ApplyTest, public ::testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(Releases, KilledApplyTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithPatches" : "ChunksOnly"; });

// Runs `program` under `tracer_args` + "-o <fifo>" and kills the traced program (the
// tracer's child) once `lines` lines of trace have been read. Returns what it printed.
ProgramRun run_killed_after(const fs::path& fifo, std::vector<std::string> tracer_args, long lines,
                            const ProgramOptions& options) {
  fs::remove(fifo);
  if (::mkfifo(fifo.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << fifo;
  tracer_args.insert(tracer_args.begin(), {"-o", fifo.string()});
  BackgroundProgram tracer("/usr/bin/strace", tracer_args, options);
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "cannot read the trace";
    return tracer.wait();
  }
  ::fcntl(fd, F_SETPIPE_SZ, 4096);  // keep the run at most a page of trace ahead
  char buffer[4096];
  long seen = 0;
  bool killed = false;
  for (;;) {
    if (!killed && seen >= lines) {
      std::string children = read_text(fmt::format("/proc/{}/task/{}/children", tracer.pid(), tracer.pid()));
      if (!children.empty()) ::kill(std::stoi(children), SIGKILL);
      killed = true;
    }
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    seen += std::count(buffer, buffer + got, '\n');
  }
  ::close(fd);
  return tracer.wait();
}

TEST_P(KilledApplyTest, ConvergesAfterBeingKilledAtAnyPoint) {
  if (run_program("/usr/bin/strace", {"-qq", "-o", "/dev/null", "/bin/true"}).exit_code != 0)
    GTEST_SKIP() << "strace cannot trace here";
  TreeSpec old_tree = build1_, new_tree = build2_;
  for (int i = 0; i < 40; ++i) {
    old_tree[fmt::format("lib/part{:02}.dll", i)] = fmt::format("old part {}", i);
    if (i % 5 != 0) new_tree[fmt::format("lib/part{:02}.dll", i)] = fmt::format("new part {}", i);
  }
  releases_.publish("stable", 1, "1.0.0", old_tree);
  make_tree(install_, {{"quolatalk.exe", "placeholder"}});
  ASSERT_EQ(apply().exit_code, 0);
  releases_.publish("stable", 2, "1.1.0", new_tree,
                    [](publisher::ReleaseOptions& o) { o.patch_builds = GetParam() ? 3 : 0; });
  if (GetParam()) {
    const auto target = manifest_of(2);
    ASSERT_TRUE(std::any_of(target.files.begin(), target.files.end(), [](const auto& f) { return !f.patches.empty(); }));
  }
  const auto pristine = dir_ / "pristine";
  fs::copy(install_, pristine, fs::copy_options::recursive);
  const auto node_before = files_below(dir_ / "node");

  auto args = apply_args();
  std::vector<std::string> traced = {
      "-f", "-qq", "-e",
      "trace=openat,rename,renameat,renameat2,unlink,unlinkat,mkdir,rmdir,write,pwrite64,fsync,fdatasync,"
      "recvfrom,sendto",
      updater_exe().string()};
  traced.insert(traced.end(), args.begin(), args.end());

  auto reset = [&] {
    remove_tree(install_);
    fs::copy(pristine, install_, fs::copy_options::recursive);
  };
  // How many lines of trace a whole run writes.
  reset();
  const auto whole_trace = dir_ / "whole.trace";
  std::vector<std::string> whole = traced;
  whole.insert(whole.begin(), {"-o", whole_trace.string()});
  ASSERT_EQ(run_program("/usr/bin/strace", whole, isolated()).exit_code, 0);
  const std::string trace = read_text(whole_trace);
  const long full = std::count(trace.begin(), trace.end(), '\n');
  // The points start at the run's first log line, after the loader has opened the libraries.
  const auto first_log = trace.find("write(2, ");
  ASSERT_NE(first_log, std::string::npos);
  const long begin = std::count(trace.begin(), trace.begin() + static_cast<long>(first_log), '\n');
  ASSERT_GT(full - begin, 100);

  std::map<std::string, int> killed_in;
  // Twelve points spread evenly; should none land during the moves, a few more points
  // inside the later half follow until one has.
  constexpr int kPoints = 12, kExtraPoints = 8;
  for (int point = 0; point < kPoints + kExtraPoints; ++point) {
    if (point >= kPoints && killed_in["moves"] > 0) break;
    SCOPED_TRACE(point);
    reset();
    const long span = full - begin;
    const long lines = begin + (point < kPoints ? span * (2 * point + 1) / (2 * kPoints)
                                                : span / 2 + span * (point - kPoints) / (2 * kExtraPoints));
    auto killed = run_killed_after(dir_ / "trace.fifo", traced, lines, isolated());
    const bool finished = killed.err.find("apply complete") != std::string::npos;
    const bool moved = files_below(install_) != files_below(pristine);
    const bool downloaded = killed.err.find("download: ") != std::string::npos &&
                            killed.err.find("(100%)") != std::string::npos;
    killed_in[finished ? "finish" : moved ? "moves" : downloaded ? "assembly" : "download"]++;

    auto recovered = apply();
    ASSERT_EQ(recovered.exit_code, 0) << recovered.err;
    ASSERT_EQ(files_below(install_), new_tree);
    EXPECT_EQ(read_text(install_ / ".quola-update/installed.json"), *manifest_of(2).to_json_pretty());
    // A run killed after recording the new build leaves its backup for the next update
    // to clear: the recovery run finds the build installed and has nothing to do.
    if (recovered.out != "already up to date\n") {
      EXPECT_FALSE(fs::exists(install_ / ".quola-update/backup"));
    }
    EXPECT_EQ(files_below(dir_ / "node"), node_before);
  }
  std::string coverage;
  for (const auto& [stage, count] : killed_in) coverage += fmt::format("{}={} ", stage, count);
  RecordProperty("killed_in", coverage);
  EXPECT_GE(killed_in["moves"], 1) << coverage;
  EXPECT_GE(killed_in["download"] + killed_in["assembly"], 2) << coverage;
}

}  // namespace
}  // namespace upd::test
