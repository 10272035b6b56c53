// The updater replacing itself through --apply, and a downloaded copy replacing
// itself when nothing is installed: real executables, a real loopback node, real
// processes handing over to each other.
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "format/manifest.h"
#include "tests/support/release_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_node.h"

namespace upd::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNextVersion = UPD_NEXT_TEST_VERSION;

// owner_all replaces the whole mode, so group and other bits are cleared; only the user running
// the tests needs to execute the copy.
void make_executable(const fs::path& path) { fs::permissions(path, fs::perms::owner_all); }

// Waits up to 60 s for `done` to hold (a detached successor finishing its run).
template <class Predicate>
bool eventually(Predicate done) {
  // 1200 polls 50 ms apart give the 60 s limit; the check after the loop catches a condition that
  // became true during the last sleep.
  for (int i = 0; i < 1200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// Each test gets a fresh TempDir holding the node's files, the installation, a private tmp and the
// user folders; members are built in declaration order, so dir_ exists before node_, releases_ and
// the paths derived from it.
class SelfUpdateTest : public ::testing::Test {
 protected:
  // Both folders exist before any test publishes or runs the updater; tmp is where isolated()
  // points TMPDIR, so temporary copies the updater makes stay inside dir_ and can be inspected.
  void SetUp() override {
    fs::create_directories(dir_ / "node");
    fs::create_directories(dir_ / "tmp");
  }

  // Starts from private_user_dirs for dir_, under whose appdata folder log_text reads the log, and
  // adds TMPDIR.
  ProgramOptions isolated() const {
    ProgramOptions options = private_user_dirs(dir_.path());
    options.env["TMPDIR"] = (dir_ / "tmp").string();
    return options;
  }

  // --apply run by the updater inside the installation.
  ProgramRun apply_from_install(const std::vector<std::string>& extra) {
    // Argument order matters: the first test expects the successor to receive exactly these
    // arguments, in this order, followed by --self-updated.
    std::vector<std::string> args = {"--apply", "--channel", "stable", "--base-url", node_.base_url(),
                                     "--pubkey", releases_.public_key(), "--target", install_.string()};
    // extra goes last, e.g. {"--self-updated"} to start the updater as if it were already a
    // successor.
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program(updater_, args, isolated());
  }

  // Installs build 1 by hand: its files, a copy of this build's updater as
  // quolatalk-updater.exe, and installed.json.
  void install_build1(TreeSpec files) {
    // Build 1 is published with updater_version 0.2.0, the same version the expected log lines
    // give for the running updater.
    releases_.publish("stable", 1, "1.0.0", files, [](publisher::ReleaseOptions& o) { o.updater_version = "0.2.0"; });
    make_tree(install_, files);
    // overwrite_existing because make_tree may already have written quolatalk-updater.exe from
    // files; the installed updater ends up as this build's binary whatever files held.
    fs::copy_file(updater_exe(), updater_, fs::copy_options::overwrite_existing);
    make_executable(updater_);
    // installed.json is the build-1 manifest exactly as the publisher wrote it on the node, so the
    // updater treats build 1 as installed without having applied it.
    write_text(install_ / ".quola-update/installed.json", read_text(dir_ / "node/stable/manifest-1-win32-x64.json"));
  }

  void publish_build2(TreeSpec files, const std::string& updater_version) {
    releases_.publish("stable", 2, "2.0.0", files,
                      [&](publisher::ReleaseOptions& o) { o.updater_version = updater_version; });
  }

  // A parse failure is recorded as a test failure and yields an empty manifest, so the caller
  // carries on to its own checks.
  format::Manifest manifest_of(std::uint64_t build) const {
    auto manifest =
        format::manifest_from_json(read_text(dir_ / fmt::format("node/stable/manifest-{}-win32-x64.json", build)));
    EXPECT_TRUE(manifest);
    return manifest.value_or(format::Manifest{});
  }
  // Linear search by relative path; a missing path fails the test and returns an empty entry,
  // whose empty chunk list then fails a size check or makes .at(0) throw.
  static format::FileEntry entry_of(const format::Manifest& manifest, const std::string& path) {
    for (const auto& file : manifest.files)
      if (file.path == path) return file;
    ADD_FAILURE() << "no " << path;
    return {};
  }

  std::string log_text() const { return read_text(dir_ / "appdata/quolaTalk/updater/logs/updater.log"); }
  // True only when installed.json parses and names build 2; an unparsable file counts as not
  // installed.
  bool installed_build2() const {
    auto installed = format::manifest_from_json(read_text(install_ / ".quola-update/installed.json"));
    return installed && installed->build == 2;
  }

  TempDir dir_;
  TestNode node_{dir_ / "node"};
  ReleaseFixture releases_{dir_ / "node"};
  fs::path install_ = dir_ / "install";
  fs::path updater_ = install_ / "quolatalk-updater.exe";
  // Two 200000-byte payloads from different seeds, so comparisons can tell build 1's application
  // file from build 2's.
  std::string app1_ = seeded_bytes(200000, 1);
  std::string app2_ = seeded_bytes(200000, 2);
};

TEST_F(SelfUpdateTest, ApplyReplacesTheUpdaterAndTheSuccessorFinishes) {
  const std::string old_updater = read_text(updater_exe());
  // The release's updater records how it was started and what the staging folder
  // held at that moment, then becomes the second build of the program.
  const fs::path staging = install_ / ".quola-update/staging";
  // exec replaces the script with the real next updater, passing on the same arguments, so the run
  // still completes; sorting the find output fixes the order for the exact comparison below.
  const std::string next_updater = fmt::format(
      "#!/bin/sh\n"
      "printf '%s\\n' \"$@\" > '{0}/args'\n"
      "(cd '{1}' && find . | sort) > '{0}/staging'\n"
      "exec '{2}' \"$@\"\n",
      dir_.path().string(), staging.string(), UPD_NEXT_UPDATER_EXE);
  install_build1({{"quolatalk.exe", app1_}, {"quolatalk-updater.exe", old_updater}});
  publish_build2({{"quolatalk.exe", app2_}, {"quolatalk-updater.exe", next_updater}}, kNextVersion);
  // The script is small enough to be a single chunk, and that chunk's hash names both its place in
  // the staging store and its URL on the node.
  const auto& updater_chunks = entry_of(manifest_of(2), "quolatalk-updater.exe").chunks;
  ASSERT_EQ(updater_chunks.size(), 1u);
  const std::string& hash = updater_chunks[0].hash;

  auto run = apply_from_install({});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find(fmt::format("INFO | self-updating updater: 0.2.0 -> {}\n", kNextVersion)), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("INFO | relaunched as new version with --self-updated; exiting old image\n"),
            std::string::npos);
  EXPECT_EQ(run.out, "");

  // The successor waits for the lock, repeats the run with --self-updated and applies it.
  ASSERT_TRUE(eventually([&] { return log_text().find("INFO | apply complete: build 2") != std::string::npos; }))
      << log_text();
  // One line per argument: the successor got the original arguments unchanged, with --self-updated
  // appended last.
  EXPECT_EQ(read_text(dir_ / "args"),
            fmt::format("--apply\n--channel\nstable\n--base-url\n{}\n--pubkey\n{}\n--target\n{}\n--self-updated\n",
                        node_.base_url(), releases_.public_key(), install_.string()));
  // It was built in staging from a chunk fetched into the staging store; the built
  // file was gone before the successor started.
  EXPECT_EQ(read_text(dir_ / "staging"),
            fmt::format(".\n./chunks\n./chunks/{}\n./chunks/{}/{}.zst\n", hash.substr(0, 2), hash.substr(0, 2), hash));
  // One request for the chunk across both processes, so the successor did not download it again.
  EXPECT_EQ(node_.request_count(fmt::format("chunks/{}/{}.zst", hash.substr(0, 2), hash)), 1);
  EXPECT_TRUE(installed_build2());
  EXPECT_TRUE(read_text(install_ / "quolatalk.exe") == app2_);
  EXPECT_EQ(read_text(updater_), next_updater);
  const std::string log = log_text();
  EXPECT_EQ(log.find("publisher error"), std::string::npos);
  // The search starts after the relaunch message, so any later self-update line could only come
  // from the successor.
  EXPECT_EQ(log.find("self-updating updater", log.find("relaunched as new version")), std::string::npos)
      << "the successor must not update itself again";
  EXPECT_EQ(log.find("another quolaTalk updater instance"), std::string::npos) << log;

  // Running the replaced file goes through the script into the next updater, so this also checks
  // the exec target.
  auto version = run_program(updater_, {"--version"}, isolated());
  EXPECT_EQ(version.out, fmt::format("{}\n", kNextVersion));
}

// Each case damages one step of building the new updater and expects the run to stop before any
// handover, leaving build 1 and the old updater in place.
TEST_F(SelfUpdateTest, AFailedSelfUpdateEndsTheRunAndKeepsTheOldUpdater) {
  const std::string old_updater = read_text(updater_exe());
  install_build1({{"quolatalk.exe", app1_}, {"quolatalk-updater.exe", old_updater}});
  publish_build2({{"quolatalk.exe", app2_}, {"quolatalk-updater.exe", "#!/bin/sh\nexit 0\n"}}, kNextVersion);
  const std::string hash = entry_of(manifest_of(2), "quolatalk-updater.exe").chunks.at(0).hash;
  const std::string chunk = fmt::format("chunks/{}/{}.zst", hash.substr(0, 2), hash);
  // The new updater is written here before it replaces the old one; a folder at this path makes
  // that create fail with EISDIR.
  const fs::path staged_tmp = install_ / ".quola-update/staging/quolatalk-updater.new.tmp";

  struct Case {
    const char* name;
    std::function<void()> damage;
    // error_start is matched at the last "error: " in stderr and error_end at its very end; an
    // empty error_end always matches.
    std::string error_start, error_end;
  } cases[] = {
      {"the updater's chunk corrupted on the node", [&] { node_.corrupt(chunk); },
       fmt::format("error: chunk {}: ", hash), " (after re-download)\n"},
      {"the staging file blocked by a folder", [&] { fs::create_directories(staged_tmp); },
       fmt::format("error: create {}: Is a directory (os error 21)\n", staged_tmp.string()), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undo the previous case first, clearing node faults and removing the blocking folder, so only
    // this case's damage is in effect.
    node_.clear_faults();
    fs::remove_all(staged_tmp);
    c.damage();
    auto run = apply_from_install({});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    // rfind picks the final error line, since stderr also mirrors log lines that may hold the same
    // text.
    const auto error = run.err.rfind("error: ");
    ASSERT_NE(error, std::string::npos) << run.err;
    EXPECT_TRUE(run.err.substr(error).starts_with(c.error_start)) << run.err;
    EXPECT_TRUE(run.err.ends_with(c.error_end)) << run.err;
    // substr(7) drops the seven characters of "error: ", so the log's fatal line must carry the
    // same message, e.g. "chunk <hash>: " in the first case.
    EXPECT_NE(run.err.find("ERROR | fatal: " + c.error_start.substr(7)), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("relaunched"), std::string::npos);
    EXPECT_TRUE(read_text(updater_) == old_updater);
    EXPECT_TRUE(read_text(install_ / "quolatalk.exe") == app1_);
    EXPECT_FALSE(installed_build2());
  }
}

// Started with --self-updated as a successor would be, the updater meets a release whose updater
// is 0.2.0 while the feed names kNextVersion, and only warns instead of relaunching.
TEST_F(SelfUpdateTest, ASuccessorWhoseReleaseCarriesAnOlderUpdaterWarnsAndGoesOn) {
  const std::string old_updater = read_text(updater_exe());
  install_build1({{"quolatalk.exe", app1_}, {"quolatalk-updater.exe", old_updater}});
  publish_build2({{"quolatalk.exe", app2_}, {"quolatalk-updater.exe", old_updater}}, kNextVersion);

  auto run = apply_from_install({"--self-updated"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find(fmt::format("WARN | updater in release (0.2.0) is older than feed.updater.version ({}) — "
                                     "publisher error; self-update suppressed by marker\n",
                                     kNextVersion)),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("self-updating"), std::string::npos);
  // A single stdout line naming build and version is the success report.
  EXPECT_EQ(run.out, "updated to build 2 (2.0.0)\n");
  EXPECT_TRUE(read_text(install_ / "quolatalk.exe") == app2_);
}

// Neither manifest lists quolatalk-updater.exe, so a self-update is wanted but cannot be built,
// and the run continues.
TEST_F(SelfUpdateTest, AManifestWithoutTheUpdaterIsWarnedAboutAndTheUpdateGoesOn) {
  install_build1({{"quolatalk.exe", app1_}});
  publish_build2({{"quolatalk.exe", app2_}}, kNextVersion);

  auto run = apply_from_install({});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find(fmt::format("WARN | self-update wanted (feed updater {} > own 0.2.0) but manifest has no "
                                     "quolatalk-updater.exe; continuing\n",
                                     kNextVersion)),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.out, "updated to build 2 (2.0.0)\n");
  // The installed updater is still the copy install_build1 made.
  EXPECT_TRUE(read_text(updater_) == read_text(updater_exe()));
}

// A downloaded copy with nothing installed: the driver runs the window boot's
// standalone self-update from its own copy in a download folder.
class StandaloneSelfUpdateTest : public SelfUpdateTest {
 protected:
  // Build 2 is published with a recording script as its updater, and the driver binary is copied
  // into a downloads folder with no installation beside it.
  void SetUp() override {
    SelfUpdateTest::SetUp();
    // The "newer updater" records the arguments it was started with.
    newer_ = fmt::format("#!/bin/sh\nprintf '%s\\n' \"$@\" > '{0}.tmp'; mv '{0}.tmp' '{0}'\n",
                         (dir_ / "args").string());
    publish_build2({{"quolatalk.exe", app2_}, {"quolatalk-updater.exe", newer_}}, kNextVersion);
    fs::create_directories(copy_.parent_path());
    fs::copy_file(UPD_STANDALONE_DRIVER_EXE, copy_);
    make_executable(copy_);
  }

  // Arguments are base URL, public key and channel, then the driver's flags, then "--" and the
  // flags meant for the window's start; pid, when given, is filled before the wait.
  ProgramRun boot(const std::vector<std::string>& driver_flags, int* pid = nullptr) {
    std::vector<std::string> args = {node_.base_url(), releases_.public_key(), "stable"};
    args.insert(args.end(), driver_flags.begin(), driver_flags.end());
    // These are the arguments the relaunched updater is expected to start with, ahead of
    // --delegated and --self-updated.
    args.insert(args.end(), {"--", "--lang", "ru"});
    BackgroundProgram driver(copy_, args, isolated());
    if (pid) *pid = driver.pid();
    return driver.wait();
  }

  fs::path copy_ = dir_ / "downloads/quolatalk-updater.exe";
  std::string newer_;
};

TEST_F(StandaloneSelfUpdateTest, ReplacesItselfAndRelaunches) {
  int pid = 0;
  auto run = boot({}, &pid);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "status: Обновление установщика…\n");  // in the window's language (--lang ru)
  EXPECT_NE(run.err.find(fmt::format("INFO | standalone self-update: 0.2.0 -> {} (fresh install pending)\n",
                                     kNextVersion)),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("INFO | standalone relaunched as new version; exiting old image\n"), std::string::npos);
  EXPECT_EQ(read_text(copy_), newer_);
  // The temporary folder named after the driver's pid is gone once the replacement succeeded.
  EXPECT_FALSE(fs::exists(dir_ / fmt::format("tmp/quolatalk-updater-self-{}", pid)));
  ASSERT_TRUE(eventually([&] { return fs::exists(dir_ / "args"); }));
  // The relaunch keeps --lang ru and adds --delegated and --self-updated.
  EXPECT_EQ(read_text(dir_ / "args"), "--lang\nru\n--delegated\n--self-updated\n");
}

TEST_F(StandaloneSelfUpdateTest, AFailedReplacementHandsOverToTheFreshCopyInTemp) {
  int pid = 0;
  // With --fail-replace the write of <copy>.new is refused, per the expected warning, so the copy
  // stays as it was and the successor starts from the fresh copy in the pid-named temp folder.
  auto run = boot({"--fail-replace"}, &pid);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const fs::path fresh = dir_ / fmt::format("tmp/quolatalk-updater-self-{}/quolatalk-updater.exe", pid);
  EXPECT_NE(run.err.find(fmt::format("WARN | standalone self-replace failed (standalone self-replace: write {}.new: "
                                     "Permission denied (os error 13)); delegating to freshly built copy in temp\n",
                                     copy_.string())),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(read_text(copy_) == read_text(UPD_STANDALONE_DRIVER_EXE));
  EXPECT_EQ(read_text(fresh), newer_);
  // The temp folder keeps the built updater but no chunks folder after handing over.
  EXPECT_FALSE(fs::exists(fresh.parent_path() / "chunks"));
  ASSERT_TRUE(eventually([&] { return fs::exists(dir_ / "args"); }));
  EXPECT_EQ(read_text(dir_ / "args"), "--lang\nru\n--delegated\n--self-updated\n");
}

// Both faults end with exit code 5: a refused manifest makes the self-update fail, a refused feed
// makes it skipped.
TEST_F(StandaloneSelfUpdateTest, ProblemsLeadToTheInstallScreen) {
  node_.fail("stable/manifest-2-win32-x64.json", 403);
  auto run = boot({});
  EXPECT_EQ(run.exit_code, 5) << run.err;
  EXPECT_NE(run.err.find("WARN | standalone self-update failed: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("; continuing to install screen\n"), std::string::npos);
  EXPECT_TRUE(read_text(copy_) == read_text(UPD_STANDALONE_DRIVER_EXE));

  // Faults are cleared first so that only the feed is refused in the second case.
  node_.clear_faults();
  node_.fail("stable/feed-win32-x64.json", 403);
  auto no_feed = boot({});
  EXPECT_EQ(no_feed.exit_code, 5);
  EXPECT_NE(no_feed.err.find("INFO | standalone self-update skipped (feed unavailable): "), std::string::npos)
      << no_feed.err;
  EXPECT_EQ(no_feed.out, "install screen\n");
}

}  // namespace
}  // namespace upd::test
