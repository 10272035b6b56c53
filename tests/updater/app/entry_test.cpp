/*
 * Tests for the updater's entry point and its flag parser. run_process is given a FrontEnd whose
 * run_window callback records what it sees. usage_text is compared with an exact expected text,
 * and parse_flags is checked against a table of cases and against every row of kOptions. Tests
 * that call run_process point XDG_RUNTIME_DIR and APPDATA into a TempDir through ScopedEnv and
 * call close_log after each run.
 */
#include "updater/app/entry.h"

#include <algorithm>
#include <filesystem>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/log_capture.h"
#include "updater/base/flags.h"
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
  // The lock file lives in the runtime folder, so pointing it into dir keeps this test clear of
  // any other updater on the machine.
  env.set("XDG_RUNTIME_DIR", (dir / "run").string());
  env.set("APPDATA", (dir / "appdata").string());
  std::optional<bool> free_while_running;
  FrontEnd front_end;
  front_end.run_window = [&](const Flags&) -> Result<int> {
    // Runs while the window mode is active, so the lock must already be held by this process and
    // the attempt must fail.
    free_while_running = platform::try_acquire_named_lock(kInstanceLockName).has_value();
    return 7;
  };
  // run_process returns the value that run_window returned.
  EXPECT_EQ(run_process({}, front_end), 7);
  close_log();
  EXPECT_EQ(free_while_running, false);
  // A second attempt after the mode has returned must still fail.
  EXPECT_FALSE(platform::try_acquire_named_lock(kInstanceLockName)) << "released when the mode returned";
}

TEST(Entry, UsageTextListsEveryModeAndExitCode) {
  // kVersion fills the {}; help starts at column 21 because each option cell is two spaces plus 19
  // padded characters, e.g. "--channel C" (11) plus 8 spaces.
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
      "Options:\n"
      "  --channel C        release channel: stable, beta, nightly or test\n"
      "  --platform P       platform name (default win32-x64)\n"
      "  --target DIR       installation directory (default: discovered)\n"
      "  --base-url URL     use this update node; needs --pubkey\n"
      "  --pubkey HEX       trust this Ed25519 public key (repeatable)\n"
      "  --json             --check: print the result as JSON\n"
      "  --force            --apply: update even when the latest build is not newer\n"
      "  --pid N            --apply: wait for this process to exit before replacing files\n"
      "  --build N          --verify: check against this build instead of the installed one\n"
      "  --dry-run          --verify: report problems without repairing them\n"
      "  --lang en|ru       the window's language\n"
      "  --uninstall        open the window on removing quolaTalk\n"
      "\n"
      "Exit codes: 0 success, 1 error, 3 another updater is running, 10 update available,\n"
      "12 problems found by --verify --dry-run.\n",
      kVersion);
  EXPECT_EQ(usage_text(), expected);
}

TEST(Flags, ChooseOneModeAndParseTypedValues) {
  // For rows with an error, mode is not checked.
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
      {{"--verify", "--dry-run=true"}, Mode::Verify, "--dry-run takes no value: write --dry-run, not --dry-run=true"},
      {{"--check", "--channel=stable"}, Mode::Check, "write --channel stable, not --channel=stable"},
      {{"--chek", "--channel", "stable"}, Mode::Window, ""},  // unknown: accepted, warned about by the entry
  };
  // SCOPED_TRACE labels each failure with the row's arguments joined by spaces.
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

  // Repeated --pubkey values accumulate in order; build was not given, so its optional stays
  // empty.
  auto flags = parse_flags({"--apply", "--channel", "beta", "--pubkey", "a", "--pubkey", "b", "--pid", "42", "--force",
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

// Every row of the option table: the parser knows how it is written, its value lands
// in its typed field, and the usage text lists it exactly when it has help. A new
// option is one row, and this test covers it.
TEST(Flags, EveryOptionOfTheTableReachesItsFieldAndTheUsageText) {
  const std::string usage = usage_text();
  // option.field is a variant over pointers to Flags members; std::visit below picks the Check
  // overload that matches its type.
  for (const OptionInfo& option : kOptions) {
    const std::string name(option.name);
    SCOPED_TRACE(name);
    const std::string dashed = "--" + name;
    struct Check {
      const std::string& dashed;
      // Puts the option itself first, so parse({"a"}) parses "--name a".
      Result<Flags> parse(std::vector<std::string> extra) const {
        extra.insert(extra.begin(), dashed);
        return parse_flags(extra);
      }
      // A mode option is given alone and must select its mode.
      void operator()(Mode mode) const {
        auto flags = parse({});
        ASSERT_TRUE(flags) << flags.error().message;
        EXPECT_EQ(flags->mode, mode);
      }
      // A bool option is set by its presence, and a default Flags leaves it false.
      void operator()(bool Flags::*field) const {
        auto flags = parse({});
        ASSERT_TRUE(flags) << flags.error().message;
        EXPECT_TRUE((*flags).*field);
        EXPECT_FALSE(Flags{}.*field);
      }
      void operator()(std::optional<std::string> Flags::*field) const {
        auto flags = parse({"--value"});  // a valued option takes the next argument, whatever it is
        ASSERT_TRUE(flags) << flags.error().message;
        EXPECT_EQ((*flags).*field, "--value");
      }
      // Parses "--name a --name b", so both values must be collected in order.
      void operator()(std::vector<std::string> Flags::*field) const {
        auto flags = parse({"a", dashed, "b"});
        ASSERT_TRUE(flags) << flags.error().message;
        EXPECT_EQ((*flags).*field, (std::vector<std::string>{"a", "b"}));
      }
      // Example: a leading '+' is accepted up to 4294967295, while 4294967296 overflows 32 bits
      // and must be refused.
      void operator()(std::optional<std::uint32_t> Flags::*field) const {
        auto flags = parse({"+4294967295"});
        ASSERT_TRUE(flags) << flags.error().message;
        EXPECT_EQ((*flags).*field, 4294967295u);
        EXPECT_FALSE(parse({"4294967296"}));
      }
      // The largest 64-bit value is accepted; a non-digit value must be refused.
      void operator()(std::optional<std::uint64_t> Flags::*field) const {
        auto flags = parse({"18446744073709551615"});
        ASSERT_TRUE(flags) << flags.error().message;
        EXPECT_EQ((*flags).*field, 18446744073709551615u);
        EXPECT_FALSE(parse({"x"}));
      }
    };
    std::visit(Check{dashed}, option.field);
    // Every option, including those without a value, must refuse "--name=x" with a message that
    // names it.
    auto parsed = parse_flags({dashed + "=x"});
    ASSERT_FALSE(parsed) << "the = form is refused";
    EXPECT_NE(parsed.error().message.find(dashed), std::string::npos) << parsed.error().message;
    // An option listed with help must appear on exactly one padded usage line, and one without
    // help must not appear at all.
    const std::string line = option.value.empty() ? dashed : fmt::format("{} {}", dashed, option.value);
    EXPECT_EQ(usage.find(fmt::format("  {:<19}{}\n", line, option.help)) != std::string::npos, !option.help.empty())
        << usage;
  }
}

// Unknown options are accepted (a newer updater's caller may pass them) with one WARN
// line each; a known option in the "=" form stops the run before anything is done.
TEST(Entry, UnknownOptionsAreWarnedAboutAndTheEqualsFormStopsTheRun) {
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("APPDATA", (dir / "appdata").string());
  std::optional<Flags> seen;
  FrontEnd front_end;
  front_end.run_window = [&](const Flags& flags) -> Result<int> {
    seen = flags;
    return 0;
  };
  {
    test::LogCapture log;
    // --elevated: the window mode without the instance lock, which this process keeps.
    EXPECT_EQ(run_process({"--chek", "--channel", "stable", "--newer=1", "--elevated"}, front_end), 0);
    close_log();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->channel, "stable");
    const auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "WARN | unknown option --chek ignored"), 1)
        << fmt::format("{}", fmt::join(lines, "\n"));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "WARN | unknown option --newer ignored"), 1);
  }
  // A fresh APPDATA path shows whether the failing run below creates anything.
  seen.reset();
  env.set("APPDATA", (dir / "untouched").string());
  // The first capture ended with its block, so this one sees only the second run's lines.
  test::LogCapture log;
  // The refusal exits with 1 before run_window and before the log file is opened, so the only line
  // is the fatal error.
  EXPECT_EQ(run_process({"--dry-run=true", "--elevated"}, front_end), 1);
  close_log();
  EXPECT_FALSE(seen);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"ERROR | fatal: --dry-run takes no value: write --dry-run, not --dry-run=true"}));
  EXPECT_FALSE(std::filesystem::exists(dir / "untouched")) << "nothing done: not even the log is opened";
}

}  // namespace
}  // namespace upd::engine
