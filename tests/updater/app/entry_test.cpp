#include "updater/app/entry.h"

#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "updater/app/flags.h"
#include "updater/app/instance_lock.h"
#include "updater/base/log.h"

namespace upd::engine {
namespace {

// The instance lock belongs to the process, not to the mode: a second updater must
// still be refused after the mode has returned, until the process ends. (This test
// process keeps holding it; its lock file lives in a private runtime folder.)
TEST(Entry, TheInstanceLockOutlivesTheMode) {
  test::TempDir dir;
  test::ScopedEnv env;
  std::filesystem::create_directories(dir / "run");
  env.set("XDG_RUNTIME_DIR", (dir / "run").string());
  env.set("APPDATA", (dir / "appdata").string());
  std::optional<bool> free_while_running;
  FrontEnd front_end;
  front_end.run_window = [&](const Flags&) -> Result<int> {
    free_while_running = platform::try_acquire_named_lock(kInstanceLockName).has_value();
    return 7;
  };
  EXPECT_EQ(run_process({}, front_end), 7);
  close_log();
  EXPECT_EQ(free_while_running, false);
  EXPECT_FALSE(platform::try_acquire_named_lock(kInstanceLockName)) << "released when the mode returned";
}

TEST(Entry, UsageTextListsEveryModeAndExitCode) {
  const std::string expected = fmt::format(
      "quolatalk-updater {} - installs, updates, repairs and removes quolaTalk\n"
      "\n"
      "Usage:\n"
      "  quolatalk-updater [--lang en|ru] [--target DIR] [--uninstall]   open the updater window\n"
      "  quolatalk-updater --check --channel C [--json]                   check for an update (exit 10: available)\n"
      "  quolatalk-updater --apply --channel C [--force] [--pid N]        download and install the latest build\n"
      "  quolatalk-updater --verify --channel C [--build N] [--dry-run]   verify and repair (exit 12: problems found)\n"
      "  quolatalk-updater --version | --help\n"
      "\n"
      "Common options:\n"
      "  --channel C        release channel: stable, beta, nightly or test\n"
      "  --platform P       platform name (default win32-x64)\n"
      "  --target DIR       installation directory (default: discovered)\n"
      "  --base-url URL     use this update node; needs --pubkey\n"
      "  --pubkey HEX       trust this Ed25519 public key (repeatable)\n"
      "\n"
      "Exit codes: 0 success, 1 error, 3 another updater is running, 10 update available,\n"
      "12 problems found by --verify --dry-run.\n",
      kVersion);
  EXPECT_EQ(usage_text(), expected);
}

TEST(Flags, ChooseOneModeAndParseTypedValues) {
  struct Case {
    std::vector<std::string> args;
    Mode mode;
    std::string error;
  } cases[] = {
      {{}, Mode::Window, ""},
      {{"--check", "--channel", "beta"}, Mode::Check, ""},
      {{"--apply"}, Mode::Apply, ""},
      {{"--verify", "--dry-run"}, Mode::Verify, ""},
      {{"--splash-check", "--apply"}, Mode::SplashCheck, ""},
      {{"--check", "--verify"}, Mode::Check, "only one of --check / --apply / --verify allowed"},
      {{"--apply", "--pid", "12x"}, Mode::Apply, "--pid: invalid number '12x'"},
      {{"--verify", "--build", "-1"}, Mode::Verify, "--build: invalid number '-1'"},
      {{"--check", "stray"}, Mode::Check, "unexpected positional argument 'stray'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    auto flags = parse_flags(c.args);
    if (!c.error.empty()) {
      ASSERT_FALSE(flags);
      EXPECT_EQ(flags.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(flags) << flags.error().message;
    EXPECT_EQ(flags->mode, c.mode);
  }

  auto flags = parse_flags({"--apply", "--channel", "beta", "--pubkey", "a", "--pubkey=b", "--pid", "42", "--force",
                            "--target", "dir", "--test-fail-after-chunks", "3"});
  ASSERT_TRUE(flags) << flags.error().message;
  EXPECT_EQ(flags->channel, "beta");
  EXPECT_EQ(flags->pubkeys, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(flags->pid, 42u);
  EXPECT_EQ(flags->target, "dir");
  EXPECT_EQ(flags->test_fail_after_chunks, 3u);
  EXPECT_TRUE(flags->force);
  EXPECT_FALSE(flags->dry_run);
  EXPECT_FALSE(flags->build);
}

}  // namespace
}  // namespace upd::engine
