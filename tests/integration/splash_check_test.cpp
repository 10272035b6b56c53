// The splash check as the chat application meets it: the real updater started by the
// reference caller (tests/support/splash_caller.cpp) with a pipe on its stdout, against
// a loopback node. Every assertion on the events is on the exact bytes, in order.
#include <chrono>
#include <functional>
#include <string_view>
#include <memory>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "format/feed.h"
#include "tests/support/release_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_node.h"
#include "updater/base/config.h"

namespace upd::test {
namespace {

constexpr const char* kChecking = R"({"event":"checking"})" "\n";
constexpr std::string_view kNoWindow = "error: the updater window is not available in this build\n";

// The updater mirrors its log to stderr; what a caller is told comes last.
bool reports_error(const std::string& err, std::string_view error_line) { return err.ends_with(error_line); }
bool no_error(const std::string& err) { return err.find("error:") == std::string::npos; }

class SplashCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(dir_ / "node"); }

  std::vector<std::string> node_args() const {
    return {"--channel", "stable", "--base-url", node_.base_url(), "--pubkey", releases_.public_key(),
            "--target",  install_.string()};
  }

  // The reference caller running the splash check with `extra` options.
  ProgramRun splash(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {updater_exe().string()};
    for (auto& arg : node_args()) args.push_back(arg);
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program(UPD_SPLASH_CALLER_EXE, args, private_user_dirs(dir_.path()));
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
// unless the build is critical. This build has no window, so reaching it is the
// error that says so, after "update-available".
TEST_F(SplashCheckTest, SkippedBuildSilencesOnlyWhatItCovers) {
  releases_.publish("stable", 100, "1.0.0", tree_);
  install(100);
  tree_["data.bin"] = seeded_bytes(300000, 3);

  struct Case {
    std::uint64_t build;
    bool critical;
    std::optional<std::uint64_t> skipped;
    bool window;
  } cases[] = {
      {120, false, 120, false}, {120, false, 130, false}, {120, false, 119, true}, {120, false, std::nullopt, true},
      {121, false, 120, true},  {125, true, 120, true},   {125, true, 125, true},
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
    const std::string offer =
        fmt::format(R"({{"event":"update-available","build":{},"version":"1.{}.0","download":{},"critical":{}}})" "\n",
                    c.build, c.build, check_estimate(), c.critical);
    const auto run = splash();
    EXPECT_EQ(run.out, kChecking + offer);
    const std::string silenced = fmt::format(" | INFO | update build {} silenced by skipped_build; no window", c.build);
    if (c.window) {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_TRUE(reports_error(run.err, kNoWindow)) << run.err;
      EXPECT_EQ(run.err.find(silenced), std::string::npos);
    } else {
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
  const auto run = splash();
  EXPECT_EQ(run.out, fmt::format("{}{{\"event\":\"update-available\",\"build\":3,\"version\":\"0.3.0\",\"download\":{},"
                                 "\"critical\":false}}\n",
                                 kChecking, summary.download_size));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(reports_error(run.err, kNoWindow)) << run.err;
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

}  // namespace
}  // namespace upd::test
