// Shortcuts as real desktop entries in temporary menu and desktop folders, checked
// with desktop-file-validate; launching as a real detached process.
#include "updater/install/shortcuts.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "tests/support/run_program.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_user.h"
#include "tests/updater/install/window_recorder.h"
#include "tests/updater/log_capture.h"

namespace upd::engine {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The Exec value read back as the desktop would: string escapes first, then the
// quoting of one argument.
std::string exec_argument(const std::string& entry) {
  // "\nExec=" is six characters long, so start is the first character of the value, which runs to
  // the next newline.
  const auto start = entry.find("\nExec=") + 6;
  const std::string raw = entry.substr(start, entry.find('\n', start) - start);
  std::string unescaped;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      const char next = raw[++i];
      unescaped += next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
    } else {
      unescaped += raw[i];
    }
  }
  EXPECT_TRUE(unescaped.size() >= 2 && unescaped.front() == '"' && unescaped.back() == '"') << unescaped;
  std::string arg;
  for (std::size_t i = 1; i + 1 < unescaped.size(); ++i) {
    if (unescaped[i] == '\\') ++i;
    else if (unescaped[i] == '%') ++i;  // "%%"
    arg += unescaped[i];
  }
  return arg;
}

class Shortcuts : public ::testing::Test {
 protected:
  // The menu and desktop folders point into the temporary folder, and PATH is limited to the
  // system folders.
  void SetUp() override {
    env.set("XDG_DATA_HOME", (dir / "data").string());
    env.set("XDG_DESKTOP_DIR", (dir / "Desktop").string());
    env.set("PATH", "/usr/bin:/bin");
  }
  // The validator must print nothing, not merely exit with 0, so its warnings fail the test too. A
  // missing validator is a failure, not a skip.
  void expect_valid(const fs::path& entry) {
    const fs::path validate = "/usr/bin/desktop-file-validate";
    if (!fs::exists(validate)) {
      ADD_FAILURE() << "desktop-file-validate is missing: scripts/install-deps installs desktop-file-utils";
      return;
    }
    const auto run = test::run_program(validate, {entry.string()});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.out + run.err, "") << entry;
  }

  test::TempDir dir;
  test::ScopedEnv env;
};

TEST_F(Shortcuts, EntriesForAnAwkwardFolderAreValidAndStartTheApplication) {
  // The folder name holds quotes, $, a backquote, %, a backslash and shell separators, each of
  // which the Exec quoting has to carry through intact.
  const fs::path install = dir / "Apps/quola \"Talk\" $HOME `x` 50% \\ ';&";
  const fs::path menu = dir / "data/applications/quolaTalk.desktop";
  const fs::path desktop = dir / "Desktop/quolaTalk.desktop";
  EXPECT_EQ(start_menu_shortcut_path(), menu);
  EXPECT_EQ(desktop_shortcut_path(), desktop);

  test::LogCapture log;
  create_chosen_shortcuts(install, true, true);
  EXPECT_EQ(log.lines(), (Lines{"INFO | shortcut created: " + menu.string(),
                                "INFO | shortcut created: " + desktop.string()}));
  for (const auto& entry : {menu, desktop}) {
    SCOPED_TRACE(entry.string());
    const std::string text = test::read_text(entry);
    EXPECT_EQ(exec_argument(text), (install / "quolatalk.exe").string());
    EXPECT_NE(text.find("\nPath=" + dir.path().string() + R"(/Apps/quola "Talk" $HOME `x` 50% \\ ';&)" + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nIcon=" + dir.path().string()), std::string::npos) << text;
    EXPECT_NE(text.find("\nStartupWMClass=com.quolatalk.desktop\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nName=quolaTalk\n"), std::string::npos) << text;
    expect_valid(entry);
  }
  EXPECT_EQ(fs::status(desktop).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

// The menu entry is an old file and the desktop entry is a link to a file that is not ours. Both
// become new entries, the link is replaced by a regular file, and its old target stays.
TEST_F(Shortcuts, ExistingEntriesAreReplacedAndALinkInTheirPlaceIsNotFollowed) {
  test::write_text(dir / "data/applications/quolaTalk.desktop", "[Desktop Entry]\nName=old\n");
  test::write_text(dir / "elsewhere.desktop", "not ours");
  fs::create_directories(dir / "Desktop");
  fs::create_symlink(dir / "elsewhere.desktop", dir / "Desktop/quolaTalk.desktop");

  create_chosen_shortcuts(dir / "install", true, true);
  EXPECT_EQ(test::read_text(dir / "data/applications/quolaTalk.desktop").find("Name=old"), std::string::npos);
  EXPECT_FALSE(fs::is_symlink(dir / "Desktop/quolaTalk.desktop"));
  EXPECT_NE(test::read_text(dir / "Desktop/quolaTalk.desktop").find("Exec=\"" + (dir / "install").string()),
            std::string::npos);
  EXPECT_EQ(test::read_text(dir / "elsewhere.desktop"), "not ours");
}

TEST_F(Shortcuts, OnlyTheTickedOnesAndAFailureDoesNotStopTheOther) {
  // With only the desktop ticked, the menu folder is not even made.
  create_chosen_shortcuts(dir / "install", false, true);
  EXPECT_FALSE(fs::exists(dir / "data/applications"));
  EXPECT_TRUE(fs::exists(dir / "Desktop/quolaTalk.desktop"));

  // XDG_DATA_HOME pointing at a file makes the menu folder impossible (os error 20). The menu
  // failure is logged first, and the desktop entry is still made after it.
  test::write_text(dir / "blocked", "a file where the menu folder should be");
  env.set("XDG_DATA_HOME", (dir / "blocked").string());
  fs::remove(dir / "Desktop/quolaTalk.desktop");
  test::LogCapture log;
  create_chosen_shortcuts(dir / "install", true, true);
  const Lines lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "WARN | shortcut " + (dir / "blocked/applications/quolaTalk.desktop").string() +
                          " failed: create dir " + (dir / "blocked/applications").string() +
                          ": Not a directory (os error 20)");
  EXPECT_EQ(lines[1], "INFO | shortcut created: " + (dir / "Desktop/quolaTalk.desktop").string());

  // Without any folder to go to, nothing is attempted and nothing is said.
  env.set("XDG_DATA_HOME", std::nullopt);
  env.set("XDG_DESKTOP_DIR", std::nullopt);
  env.set("HOME", std::nullopt);
  // PATH points at a folder that does not exist, so no helper program can name a desktop folder
  // either.
  env.set("PATH", (dir / "no-tools").string());
  test::LogCapture quiet;
  create_chosen_shortcuts(dir / "install", true, true);
  EXPECT_EQ(quiet.lines(), Lines{});
}

// Without XDG_DESKTOP_DIR, the user-dirs file under XDG_CONFIG_HOME names the desktop, with $HOME
// expanded. Without that file, the desktop is Desktop under HOME.
TEST_F(Shortcuts, TheDesktopFolderComesFromTheUserDirsElseHome) {
  env.set("XDG_DESKTOP_DIR", std::nullopt);
  env.set("XDG_CONFIG_HOME", (dir / "config").string());
  env.set("HOME", (dir / "home").string());
  if (!fs::exists("/usr/bin/xdg-user-dir")) GTEST_SKIP() << "xdg-user-dir (xdg-user-dirs) is not installed";
  EXPECT_EQ(desktop_shortcut_path(), dir / "home/Desktop/quolaTalk.desktop");
  test::write_text(dir / "config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n");
  EXPECT_EQ(desktop_shortcut_path(), dir / "home/Рабочий стол/quolaTalk.desktop");
}

// Waits for the report a launched program writes, and returns it.
std::string wait_for_report(const fs::path& path) {
  // Polls every 10 ms for at most 1000 rounds, about ten seconds, then reads the path either way.
  for (int i = 0; i < 1000 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return test::read_text(path);
}

class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Everyone may write here, so a script running as another user can still leave its report.
    fs::permissions(dir.path(), fs::perms::all);
    // Values from the surrounding environment are cleared so that they cannot change whose
    // identity a launch takes; only the elevated test sets PKEXEC_UID.
    env.set("PKEXEC_UID", std::nullopt);
    env.set("SUDO_UID", std::nullopt);
    // The script writes its user id, working folder and argument count to r.tmp, then renames that
    // file to report. The report therefore appears whole, and wait_for_report never reads it half
    // written.
    test::write_text(install / "quolatalk.exe",
                     "#!/bin/sh\n{ id -u; pwd; echo \"$#\"; } > '" + (dir / "r.tmp").string() + "' && mv '" +
                         (dir / "r.tmp").string() + "' '" + (dir / "report").string() + "'\n");
    fs::permissions(install / "quolatalk.exe", fs::perms::all);
    fs::permissions(install, fs::perms::all);
  }
  test::TempDir dir;
  test::ScopedEnv env;
  const fs::path install = dir / "quola Talk";
};

TEST_F(Launch, TheApplicationStartsInItsFolderAndTheWindowCloses) {
  test::WindowRecorder window;
  test::LogCapture log;
  launch_app(window.link, install);
  EXPECT_EQ(wait_for_report(dir / "report"), std::to_string(::geteuid()) + "\n" + install.string() + "\n0\n");
  EXPECT_EQ(window.events(), Lines{"quit"});
  EXPECT_EQ(log.lines(), Lines{"INFO | launched " + (install / "quolatalk.exe").string() + " (elevated=false)"});
}

TEST_F(Launch, AFailedStartIsLoggedAndTheWindowClosesAnyway) {
  test::WindowRecorder window;
  test::LogCapture log;
  fs::create_directories(dir / "empty");
  // There is no quolatalk.exe here, so the start fails with os error 2, yet the window still
  // quits.
  launch_app(window.link, dir / "empty");
  EXPECT_EQ(window.events(), Lines{"quit"});
  EXPECT_EQ(log.lines(), Lines{"ERROR | launch " + (dir / "empty/quolatalk.exe").string() +
                               " failed: No such file or directory (os error 2)"});
}

TEST_F(Launch, AnElevatedUpdaterStartsItAsTheInvokingUser) {
  std::string why;
  const auto user = test::ordinary_user(&why);
  if (!user) GTEST_SKIP() << "the elevated launch needs an ordinary user: " << why;
  // With the link marked elevated, the application runs as the user in PKEXEC_UID, which the
  // report's first line shows.
  env.set("PKEXEC_UID", std::to_string(user->uid));
  test::WindowRecorder window;
  window.link.elevated = true;
  test::LogCapture log;
  launch_app(window.link, install);
  EXPECT_EQ(wait_for_report(dir / "report"), std::to_string(user->uid) + "\n" + install.string() + "\n0\n");
  EXPECT_EQ(window.events(), Lines{"quit"});
  EXPECT_EQ(log.lines(), Lines{"INFO | launched " + (install / "quolatalk.exe").string() + " (elevated=true)"});
}

}  // namespace
}  // namespace upd::engine
