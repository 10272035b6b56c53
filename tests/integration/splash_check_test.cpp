// The splash check as the chat application meets it: the real updater started by the
// reference caller (tests/support/splash_caller.cpp) with a pipe on its stdout, against
// a loopback node. Every assertion on the events is on the exact bytes, in order.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "format/feed.h"
#include "tests/support/release_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_node.h"
#include "updater/base/config.h"
#include "updater/install/installed_state.h"

namespace upd::test {
namespace {

constexpr const char* kChecking = R"({"event":"checking"})" "\n";
constexpr const char* kWindowShown = R"({"event":"window-shown"})" "\n";
constexpr std::string_view kNoWindow = "error: the updater window is not available in this build\n";

// The window's tests press its buttons through a test build of the updater; a build
// without the window has neither.
#ifdef UPD_PRESSING_UPDATER_EXE
constexpr bool kWindowBuild = true;
const std::filesystem::path kPressingUpdater = UPD_PRESSING_UPDATER_EXE;
#else
constexpr bool kWindowBuild = false;
const std::filesystem::path kPressingUpdater;
#endif

// The updater mirrors its log to stderr; what a caller is told comes last.
bool reports_error(const std::string& err, std::string_view error_line) { return err.ends_with(error_line); }
bool no_error(const std::string& err) { return err.find("error:") == std::string::npos; }

// Waits up to `limit` for `done`.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The running splash checks whose command lines hold `marker` (an updater left behind
// by its caller is no child of the test).
std::vector<pid_t> splash_checks_running(const std::string& marker) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = read_text(entry.path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find("--splash-check") != std::string::npos && cmdline.find(marker) != std::string::npos)
      found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

class SplashCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(dir_ / "node"); }
  // A window left open by a failed test must not outlive it.
  void TearDown() override { stop_splash_checks(); }

  void stop_splash_checks() {
    for (pid_t pid : splash_checks_running(install_.string())) ::kill(pid, SIGKILL);
  }

  std::vector<std::string> node_args() const {
    return {"--channel", "stable", "--base-url", node_.base_url(), "--pubkey", releases_.public_key(),
            "--target",  install_.string()};
  }

  // The reference caller running the splash check with `extra` options.
  ProgramRun splash(std::vector<std::string> extra = {}) { return run_caller(updater_exe(), {}, std::move(extra)); }

  // The same with the window offscreen and the button named `button` pressed once it
  // shows (the product's updater in a build without the window).
  ProgramRun splash_pressing(const std::string& button) {
    if (!kWindowBuild) return splash();
    return run_caller(kPressingUpdater, {{"UPD_TEST_PRESS", button}, {"QT_QPA_PLATFORM", "offscreen"},
                                         {"QT_QUICK_BACKEND", "software"}});
  }

  ProgramRun run_caller(const std::filesystem::path& updater, std::map<std::string, std::string> env,
                        std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {updater.string()};
    for (auto& arg : node_args()) args.push_back(arg);
    args.insert(args.end(), extra.begin(), extra.end());
    ProgramOptions options = private_user_dirs(dir_.path());
    options.env["SPLASH_CALLER_RECORD"] = record_.string();
    for (auto& [name, value] : env) options.env[name] = value;
    BackgroundProgram caller(UPD_SPLASH_CALLER_EXE, args, options);
    if (auto ended = caller.wait_at_most(std::chrono::seconds(90))) return *ended;
    ADD_FAILURE() << "the splash check did not end";
    stop_splash_checks();
    caller.kill_now(SIGKILL);
    return caller.wait();
  }

  // The line a window build adds after "update-available" for a window that opens, and
  // the exit code when its close button ends it; a build without the window fails there.
  void expect_window_closed(const ProgramRun& run, const std::string& before) {
    if (kWindowBuild) {
      EXPECT_EQ(run.out, before + kWindowShown);
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_TRUE(no_error(run.err)) << run.err;
    } else {
      EXPECT_EQ(run.out, before);
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_TRUE(reports_error(run.err, kNoWindow)) << run.err;
    }
  }

  std::string offer_line(std::uint64_t build, const std::string& version, bool critical) {
    return fmt::format(R"({{"event":"update-available","build":{},"version":"{}","download":{},"critical":{}}})" "\n",
                       build, version, check_estimate(), critical);
  }

  // The download estimate --check reports for the current node and installation.
  std::uint64_t check_estimate() {
    auto args = node_args();
    args.insert(args.begin(), {"--check", "--json"});
    const auto run = run_program(updater_exe(), args, private_user_dirs(dir_.path()));
    const auto at = run.out.find("\"download_estimate\":");
    EXPECT_NE(at, std::string::npos) << run.out << run.err;
    return std::stoull(run.out.substr(at + 20));
  }

  void install(std::uint64_t build) {
    make_tree(install_, tree_);
    write_text(install_ / ".quola-update/installed.json",
               read_text(dir_ / fmt::format("node/stable/manifest-{}-win32-x64.json", build)));
  }

  void skip_build(std::optional<std::uint64_t> build) {
    engine::Config config;
    config.skipped_build = build;
    ASSERT_TRUE(engine::save_config(dir_ / "appdata/quolaTalk/updater/config.json", config));
  }

  std::string log_text() const { return read_text(dir_ / "appdata/quolaTalk/updater/logs/updater.log"); }

  TempDir dir_;
  TestNode node_{dir_ / "node"};
  ReleaseFixture releases_{dir_ / "node"};
  std::filesystem::path install_ = dir_ / "install";
  std::filesystem::path record_ = dir_ / "caller.record";
  TreeSpec tree_{{"quolatalk.exe", seeded_bytes(200000, 1)}, {"data.bin", seeded_bytes(300000, 2)}};
};

TEST_F(SplashCheckTest, NoParentPidIsAnOptionErrorWithoutEvents) {
  auto args = node_args();
  args.insert(args.begin(), "--splash-check");
  const auto run = run_program(updater_exe(), args, private_user_dirs(dir_.path()));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(reports_error(run.err, "error: --parent-pid is required\n")) << run.err;

  args.insert(args.end(), {"--parent-pid", "-5"});
  const auto bad = run_program(updater_exe(), args, private_user_dirs(dir_.path()));
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_TRUE(reports_error(bad.err, "error: --parent-pid: invalid number '-5'\n")) << bad.err;
}

TEST_F(SplashCheckTest, YieldsToAnotherInstanceWithoutEvents) {
  const auto ready = dir_ / "ready";
  BackgroundProgram holder(UPD_LOCK_HOLDER_EXE, {ready.string(), "20000"}, private_user_dirs(dir_.path()));
  for (int i = 0; i < 3000 && !std::filesystem::exists(ready); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(ready)) << "lock holder did not start";

  const auto run = splash();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(no_error(run.err)) << run.err;
  EXPECT_NE(log_text().find(" | INFO | another updater instance is running; splash-check yields"), std::string::npos)
      << log_text();
  EXPECT_EQ(node_.requests().size(), 0u) << "a yielding check must not reach the node";
  holder.kill_now(9);
}

TEST_F(SplashCheckTest, NoUpdateWithAndWithoutAnInstallation) {
  // Nothing installed and nothing published.
  auto empty = splash();
  EXPECT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_EQ(empty.out, std::string(kChecking) + R"({"event":"no-update","installed":null})" "\n");
  EXPECT_TRUE(no_error(empty.err)) << empty.err;

  // The installed build is the latest.
  releases_.publish("stable", 120, "1.2.0", tree_);
  install(120);
  auto current = splash();
  EXPECT_EQ(current.exit_code, 0) << current.err;
  EXPECT_EQ(current.out, std::string(kChecking) + R"({"event":"no-update","installed":120})" "\n");
  EXPECT_TRUE(no_error(current.err)) << current.err;
}

// Whether the offer reaches the window: skipped_build silences a build it covers,
// unless the build is critical, or the installation is below a critical build that a
// later one followed. A window that opens is closed with its close button.
TEST_F(SplashCheckTest, SkippedBuildSilencesOnlyWhatItCovers) {
  releases_.publish("stable", 100, "1.0.0", tree_);
  install(100);
  tree_["data.bin"] = seeded_bytes(300000, 3);

  struct Case {
    std::uint64_t build;
    bool critical;
    std::optional<std::uint64_t> skipped;
    bool window;
    bool below_critical = false;  // the installed build 100 is below the critical 125
  } cases[] = {
      {120, false, 120, false}, {120, false, 130, false}, {120, false, 119, true}, {120, false, std::nullopt, true},
      {121, false, 120, true},  {125, true, 120, true},   {125, true, 125, true},   {126, false, 126, true, true},
  };
  std::uint64_t published = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("build {} critical {} skipped {}", c.build, c.critical, c.skipped.value_or(0)));
    if (c.build != published) {
      releases_.publish("stable", c.build, fmt::format("1.{}.0", c.build), tree_,
                        [&](publisher::ReleaseOptions& o) { o.critical = c.critical; });
      published = c.build;
    }
    skip_build(c.skipped);
    const std::string offer = offer_line(c.build, fmt::format("1.{}.0", c.build), c.critical || c.below_critical);
    const auto run = splash_pressing("closeButton");
    const std::string silenced = fmt::format(" | INFO | update build {} silenced by skipped_build; no window", c.build);
    if (c.window) {
      expect_window_closed(run, kChecking + offer);
      EXPECT_EQ(run.err.find(silenced), std::string::npos);
    } else {
      EXPECT_EQ(run.out, kChecking + offer);
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_TRUE(no_error(run.err)) << run.err;
      EXPECT_NE(run.err.find(silenced), std::string::npos) << run.err;
      EXPECT_NE(log_text().find(silenced), std::string::npos);
    }
  }
}

TEST_F(SplashCheckTest, NothingInstalledCountsEveryReleaseAsAnUpdate) {
  // Every chunk of the build is to be fetched: the publisher's own count of its bytes.
  const auto summary = releases_.publish("stable", 3, "0.3.0", tree_);
  const auto run = splash_pressing("closeButton");
  expect_window_closed(run, fmt::format("{}{{\"event\":\"update-available\",\"build\":3,\"version\":\"0.3.0\","
                                        "\"download\":{},\"critical\":false}}\n",
                                        kChecking, summary.download_size));
}

// Without a display to draw on (none named, or one nobody serves) neither window can
// open: the splash check still gives its caller an error event after the offer, and
// both starts say why on stderr and in the log and end with the error code instead
// of aborting.
TEST_F(SplashCheckTest, NoDisplayIsAnErrorNotACrash) {
  if (!kWindowBuild) GTEST_SKIP() << "a build without the window";
  // Nothing installed: the offer counts every chunk of the build.
  const auto summary = releases_.publish("stable", 3, "0.3.0", tree_);
  const std::string offer = fmt::format(
      "{{\"event\":\"update-available\",\"build\":3,\"version\":\"0.3.0\",\"download\":{},\"critical\":false}}\n",
      summary.download_size);
  const std::string no_display = "no display to open the window on";
  for (const char* display : {"", ":97"}) {
    SCOPED_TRACE(std::string("DISPLAY=") + display);
    const std::map<std::string, std::string> env = {
        {"DISPLAY", display}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
    const auto run = run_caller(updater_exe(), env);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(run.out, kChecking + offer + R"({"event":"error","message":")" + no_display + "\"}\n");
    EXPECT_TRUE(reports_error(run.err, "error: " + no_display + "\n")) << run.err;

    ProgramOptions options = private_user_dirs(dir_.path());
    for (const auto& [name, value] : env) options.env[name] = value;
    const auto window = run_program(updater_exe(), node_args(), options);
    EXPECT_EQ(window.exit_code, 1) << window.err;
    EXPECT_TRUE(reports_error(window.err, "error: " + no_display + "\n")) << window.err;
    EXPECT_NE(log_text().find(" | ERROR | fatal: " + no_display), std::string::npos) << log_text();
  }
}

TEST_F(SplashCheckTest, NodeFailureIsOneErrorEventAndExitOne) {
  releases_.publish("stable", 120, "1.2.0", tree_);
  struct Case {
    const char* what;
    std::function<void()> fault;
    std::string message;
  } cases[] = {
      {"feed refused", [&] { node_.fail("stable/feed-win32-x64.json", 403); },
       "GET " + node_.base_url() + "/stable/feed-win32-x64.json: http 403"},
      // The feed pins the manifest's bytes, so an altered manifest fails that check
      // first; the rest of the message names the two hashes.
      {"manifest altered", [&] { node_.corrupt("stable/manifest-120-win32-x64.json"); },
       "manifest-120-win32-x64.json: manifest hash "},
      {"signature file damaged", [&] { node_.corrupt("stable/manifest-120-win32-x64.json.sig"); },
       "stable/manifest-120-win32-x64.json.sig: not utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    node_.clear_faults();
    c.fault();
    const auto run = splash();
    EXPECT_EQ(run.exit_code, 1);
    const std::string expected = std::string(kChecking) + R"({"event":"error","message":")" + c.message;
    if (c.message.ends_with(' ')) {
      EXPECT_TRUE(run.out.starts_with(expected)) << run.out;
      EXPECT_TRUE(run.out.ends_with("\"}\n")) << run.out;
    } else {
      EXPECT_EQ(run.out, expected + "\"}\n");
    }
    EXPECT_TRUE(no_error(run.err)) << run.err;
    EXPECT_NE(log_text().find(" | ERROR | splash-check probe failed: " + c.message), std::string::npos) << log_text();
  }
}

// "Update" in the offered window: "accepted", the caller leaves, the updater waits for
// it (the process that started it), installs the new build and starts the application
// again.
TEST_F(SplashCheckTest, UpdateMakesWayThenUpdatesAndRelaunches) {
  if (!kWindowBuild) GTEST_SKIP() << "a build without the window";
  releases_.publish("stable", 100, "1.0.0", tree_);
  install(100);
  // The new build's application is the caller's stand-in, which records that it ran.
  TreeSpec next = tree_;
  next["quolatalk.exe"] = fmt::format("#!/bin/sh\nexec '{}'\n", UPD_SPLASH_CALLER_EXE);
  next["data.bin"] = seeded_bytes(300000, 3);
  releases_.publish("stable", 121, "1.21.0", next, [](publisher::ReleaseOptions& o) {
    using std::filesystem::perms;
    std::filesystem::permissions(o.tree / "quolatalk.exe", perms::owner_all | perms::group_read | perms::group_exec |
                                                                   perms::others_read | perms::others_exec);
  });
  const std::string offer = offer_line(121, "1.21.0", false);

  const auto run = splash_pressing("updateButton");
  ASSERT_EQ(run.out, kChecking + offer + kWindowShown + R"({"event":"accepted"})" "\n") << log_text();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(wait_for([&] { return read_text(record_) == "made way\nrelaunched\n"; }, std::chrono::seconds(60)))
      << read_text(record_) << log_text();
  ASSERT_TRUE(wait_for([&] { return splash_checks_running(install_.string()).empty(); }, std::chrono::seconds(30)))
      << "the updater did not end after the relaunch";

  const auto installed = engine::read_installed_state(install_);
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->build, 121u);
  EXPECT_EQ(read_text(install_ / "quolatalk.exe"), next["quolatalk.exe"]);
  EXPECT_TRUE(read_text(install_ / "data.bin") == next["data.bin"]);
  const std::string log = log_text();
  std::smatch parent;
  ASSERT_TRUE(std::regex_search(log, parent, std::regex("mode=SplashCheck .* parent_pid=([0-9]+)"))) << log;
  const auto wait = log.find(fmt::format(" | INFO | waiting up to 30s for pid {} to exit", parent[1].str()));
  ASSERT_NE(wait, std::string::npos) << log;
  EXPECT_NE(log.find(" | INFO | plan: ", wait), std::string::npos) << "no update run after the wait\n" << log;
  EXPECT_NE(log.find(fmt::format(" | INFO | launched {} (elevated=false)", (install_ / "quolatalk.exe").string()), wait),
            std::string::npos)
      << log;
}

// "Skip" in the offered window: the build is recorded, "skipped", the window closes,
// and the next start is silenced.
TEST_F(SplashCheckTest, SkipRecordsTheBuildAndClosesTheWindow) {
  if (!kWindowBuild) GTEST_SKIP() << "a build without the window";
  releases_.publish("stable", 100, "1.0.0", tree_);
  install(100);
  tree_["data.bin"] = seeded_bytes(300000, 3);
  releases_.publish("stable", 121, "1.21.0", tree_);
  skip_build(120);
  const std::string offer = offer_line(121, "1.21.0", false);

  const auto run = splash_pressing("skipButton");
  EXPECT_EQ(run.out, kChecking + offer + kWindowShown + R"({"event":"skipped"})" "\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(no_error(run.err)) << run.err;
  EXPECT_EQ(engine::load_config(dir_ / "appdata/quolaTalk/updater/config.json").config.skipped_build, 121u);
  EXPECT_NE(log_text().find(" | INFO | skipped build 121"), std::string::npos) << log_text();
  EXPECT_EQ(read_text(record_), "") << "the caller did not make way and nothing was launched";
  const auto installed = engine::read_installed_state(install_);
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->build, 100u);

  const auto again = splash();
  EXPECT_EQ(again.out, kChecking + offer);
  EXPECT_EQ(again.exit_code, 0) << again.err;
}

}  // namespace
}  // namespace upd::test
