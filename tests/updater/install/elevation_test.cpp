// ensure_elevated with the consent prompt replaced (nothing prompts here), and the
// write probe run by an ordinary user.
#include "updater/install/elevation.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/command_line.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_user.h"
#include "tests/updater/install/window_recorder.h"
#include "tests/updater/log_capture.h"

namespace upd::engine {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// An elevation system that is not elevated, runs from a fixed path, and answers the
// elevated start with `answer`, recording what it was asked to start.
struct FakeElevation {
  // The run_elevated closure captures this, so a FakeElevation must stay where it was built,
  // because a copy would still report into the original's started list. Members are initialized in
  // declaration order, so answer is ready before the body fills in system.
  explicit FakeElevation(Result<platform::ElevatedRun> answer) : answer(std::move(answer)) {
    system.is_elevated = [] { return false; };
    system.running_executable = [] { return Result<fs::path>(fs::path("/opt/q/quolatalk-updater.exe")); };
    system.run_elevated = [this](const fs::path& program, const std::vector<std::string>& args,
                                 const std::function<void()>&) {
      // The executable path goes in first and then each argument in order, so a test compares one
      // flat list.
      started.push_back(program.string());
      started.insert(started.end(), args.begin(), args.end());
      return this->answer;
    };
  }
  Result<platform::ElevatedRun> answer;
  std::vector<std::string> started;
  ElevationSystem system;
};

// Each case chains three steps. elevated_arguments drops every earlier --target (two-word form,
// --target= form, or a bare trailing --target) and any --elevated, then appends the new pair. The
// quoting joins the list into one text, and splitting that text must give the same list back.
TEST(ElevatedArguments, TargetAndElevatedAreReplacedAndTheParameterTextSplitsBack) {
  // Windows joins the arguments into one parameter text; each case must split back
  // into exactly the same arguments, including folders that end in a backslash.
  struct Case {
    std::vector<std::string> args;
    std::string target;
    std::vector<std::string> child;
    std::string text;
  };
  const Case cases[] = {
      {{"--channel", "stable", "--target", "D:\\Old", "--target=E:\\X", "--elevated"},
       "C:\\Program Files\\quolaTalk",
       {"--channel", "stable", "--target", "C:\\Program Files\\quolaTalk", "--elevated"},
       R"(--channel stable --target "C:\Program Files\quolaTalk" --elevated)"},
      {{"--lang", "ru"}, "D:\\Apps\\", {"--lang", "ru", "--target", "D:\\Apps\\", "--elevated"},
       R"(--lang ru --target D:\Apps\ --elevated)"},
      {{}, "D:\\My Apps\\", {"--target", "D:\\My Apps\\", "--elevated"}, R"(--target "D:\My Apps\\" --elevated)"},
      {{"--target"}, "E:\\q \"x\"\\\\", {"--target", "E:\\q \"x\"\\\\", "--elevated"},
       R"(--target "E:\q \"x\"\\\\" --elevated)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto child = elevated_arguments(c.args, c.target);
    EXPECT_EQ(child, c.child);
    const std::string text = platform::quote_windows_command_line(child);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(platform::split_windows_command_line(text), child);
  }
}

// The environment the consent prompt clears travels after the job's own arguments,
// and a relaunch never carries an earlier hand-over along.
TEST(ElevatedArguments, TheHandedEnvironmentFollowsAndIsNeverCarriedAlong) {
  // Both spellings, --elevated-env VALUE and --elevated-env=VALUE, are stripped together with
  // their values.
  const auto child = elevated_arguments(
      {"--lang", "ru", "--elevated-env", "DISPLAY=:0", "--elevated-env=APPDATA=/x", "--elevated"}, "/opt/q");
  EXPECT_EQ(child, (std::vector<std::string>{"--lang", "ru", "--target", "/opt/q", "--elevated"}));
  // One --elevated-env pair is appended per entry, in the given order, after --elevated.
  EXPECT_EQ(with_elevated_environment(child, {"DISPLAY=:1", "XDG_CONFIG_HOME=/home/u/.config"}),
            (std::vector<std::string>{"--lang", "ru", "--target", "/opt/q", "--elevated", "--elevated-env",
                                      "DISPLAY=:1", "--elevated-env", "XDG_CONFIG_HOME=/home/u/.config"}));
}

// The target is a plain file, so no folder can be made there and the write probe fails.
// ensure_elevated therefore has to ask, and the cases differ only in the answer.
TEST(EnsureElevated, OutcomesOfTheElevatedStart) {
  struct Case {
    const char* name;
    Result<platform::ElevatedRun> answer;
    Elevation outcome;
    std::vector<std::string> window;
    std::string last_log;
  };
  // A declined prompt and a missing consent tool both just give the window back; only another kind
  // of failure adds a window error. When the child ran, its exit code is stored and the window
  // quits. The code travels as one byte, so 300 becomes 300 − 256 = 44 while the log keeps 300.
  const Case cases[] = {
      {"declined", platform::ElevatedRun{true, 0}, Elevation::Declined, {"hide", "show"},
       "INFO | UAC declined by user"},
      {"failed", fail("pkexec: not authorised to run x (exit code 127)"), Elevation::Handled,
       {"hide", "show", "error 8"}, "ERROR | elevation failed: pkexec: not authorised to run x (exit code 127)"},
      {"nothing to ask with", fail(ErrorKind::NoConsentPrompt, "pkexec not found in PATH"), Elevation::Unavailable,
       {"hide", "show"}, "ERROR | elevation failed: pkexec not found in PATH"},
      {"ran", platform::ElevatedRun{false, 12}, Elevation::Handled, {"hide", "exit code 12", "quit"},
       "INFO | elevated child exited with code 12"},
      {"ran with a wide code", platform::ElevatedRun{false, 300}, Elevation::Handled,
       {"hide", "exit code 44", "quit"}, "INFO | elevated child exited with code 300"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::write_text(dir / "target", "a file, so the folder cannot be made");
    FakeElevation fake(c.answer);
    test::WindowRecorder window;
    // The old --target value here is replaced by the real target in what gets started, as
    // fake.started shows.
    window.link.args = {"--lang", "en", "--target", "old"};
    test::LogCapture log;
    EXPECT_EQ(ensure_elevated(window.link, dir / "target", fake.system), c.outcome);
    EXPECT_EQ(window.events(), c.window);
    EXPECT_EQ(fake.started, (Lines{"/opt/q/quolatalk-updater.exe", "--lang", "en", "--target",
                                   (dir / "target").string(), "--elevated"}));
    const Lines lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "INFO | elevating for " + (dir / "target").string() + ": relaunch with runas");
    EXPECT_EQ(lines[1], c.last_log);
  }
}

TEST(EnsureElevated, NoPromptWhenElevatedAlreadyOrTheFolderIsWritable) {
  test::TempDir dir;
  // The fake answers with a failure, so any call that reached the prompt could not return Proceed.
  FakeElevation fake(fail("must not be asked"));
  test::WindowRecorder window;
  test::write_text(dir / "blocked", "x");

  // An elevated copy never prompts again, even where the probe would fail.
  window.link.elevated = true;
  // blocked is a file, so blocked/sub can never be made; Proceed here can only come from the
  // elevation checks, first the link's own flag and then the system's is_elevated.
  EXPECT_EQ(ensure_elevated(window.link, dir / "blocked/sub", fake.system), Elevation::Proceed);
  window.link.elevated = false;
  fake.system.is_elevated = [] { return true; };
  EXPECT_EQ(ensure_elevated(window.link, dir / "blocked/sub", fake.system), Elevation::Proceed);

  // A folder that does not exist yet and can be made: it exists afterwards, empty.
  fake.system.is_elevated = [] { return false; };
  // The probe makes the missing folder with its parents and leaves nothing of its own inside.
  EXPECT_EQ(ensure_elevated(window.link, dir / "new/install", fake.system), Elevation::Proceed);
  EXPECT_TRUE(fs::is_directory(dir / "new/install"));
  EXPECT_TRUE(fs::is_empty(dir / "new/install"));
  EXPECT_TRUE(fake.started.empty());
  EXPECT_TRUE(window.events().empty());
}

TEST(EnsureElevated, AnUnknownExecutableIsAGenericError) {
  test::TempDir dir;
  test::write_text(dir / "target", "x");
  FakeElevation fake(fail("must not be asked"));
  // Only the executable lookup fails. The log holds just the error line, with no "elevating for"
  // line, so the lookup comes before that announcement and before the window is hidden.
  fake.system.running_executable = [] { return Result<fs::path>(fail("locate running executable: gone")); };
  test::WindowRecorder window;
  test::LogCapture log;
  EXPECT_EQ(ensure_elevated(window.link, dir / "target", fake.system), Elevation::Handled);
  EXPECT_EQ(window.events(), Lines{"error 5"});
  EXPECT_EQ(log.lines(), Lines{"ERROR | elevation failed: locate running executable: gone"});
}

// Others may only read and enter the temporary folder, so an ordinary user can write only in open,
// which gets full permissions for everyone.
TEST(WriteProbe, AnOrdinaryUserCannotWriteInAFolderOfRootsButInItsOwn) {
  test::TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(dir / "system/programs");
  fs::create_directories(dir / "open");
  fs::permissions(dir / "open", fs::perms::all);
  // A probe planted as a link to a file elsewhere is removed, never written through.
  test::write_text(dir / "victim", "keep");
  // The link sits at the probe's own name in a writable folder, so writing to that name would
  // reach victim.
  fs::create_symlink(dir / "victim", dir / "open" / kWriteProbeName);

  std::string why;
  const auto user = test::ordinary_user(&why);
  if (!user) GTEST_SKIP() << "the write probe needs an ordinary user: " << why;
  // Each probe sets one bit: 1 and 2 for the folders under system, 4 and 8 for those under open.
  // The expected 4 | 8 = 12 means only open and a new folder inside it are writable.
  const int result = test::run_as(*user, [&] {
    return (can_write_in(dir / "system/programs/quolaTalk") ? 1 : 0) | (can_write_in(dir / "system/programs") ? 2 : 0) |
           (can_write_in(dir / "open/quolaTalk") ? 4 : 0) | (can_write_in(dir / "open") ? 8 : 0);
  });
  EXPECT_EQ(result, 4 | 8);
  // The failed probe made nothing, while the successful one made open/quolaTalk and left it empty.
  EXPECT_FALSE(fs::exists(dir / "system/programs/quolaTalk"));
  EXPECT_TRUE(fs::is_empty(dir / "open/quolaTalk"));
  EXPECT_FALSE(platform::entry_exists(dir / "open" / kWriteProbeName));
  EXPECT_EQ(test::read_text(dir / "victim"), "keep");
}

}  // namespace
}  // namespace upd::engine
