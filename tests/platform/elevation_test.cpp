// The POSIX elevation runs real children: a stand-in pkexec in PATH (it behaves as
// the real one does: clears the environment and runs its arguments, or answers 126
// or 127 as if the prompt was dismissed or refused), and programs that write down
// what they were given and who they ran as.
#include "platform/elevation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/shell.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_user.h"

namespace upd::platform {
namespace {

namespace fs = std::filesystem;

// Prepends a /bin/sh line and gives the owner full rights and everyone else read and execute. This
// lets the ordinary test user that programs are switched to still run the script.
void write_script(const fs::path& path, const std::string& body) {
  test::write_text(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

// Waits for a file that a detached program writes, and returns its content.
std::string wait_for_file(const fs::path& path) {
  // Polls up to 1000 times at 10 ms, about ten seconds in all. It then answers with a text no
  // expected report equals, so a program that never ran fails the comparison instead of hanging
  // the test.
  for (int i = 0; i < 1000; ++i) {
    if (fs::exists(path)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the writer finish
      return test::read_text(path);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "(never written)";
}

// Each test gets a fresh temporary folder whose bin subfolder comes first in PATH. Scripts placed
// there, such as pkexec and xdg-open, are found before system ones, while /usr/bin and /bin still
// supply sh, env, id and mv.
class Elevation : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is opened to all because start_as_desktop_user may run a program as the ordinary
    // test user, and that program writes its report here.
    fs::permissions(dir.path(), fs::perms::all);  // the test user writes its report here
    env.set("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
    // Both are cleared so the elevation code sees no invoking user unless a test sets one itself.
    env.set("PKEXEC_UID", std::nullopt);
    env.set("SUDO_UID", std::nullopt);
    fs::create_directories(dir / "bin");
  }
  // A stand-in pkexec: with `answer` it exits with that code; otherwise it runs its
  // arguments in an empty environment, as pkexec does.
  void fake_pkexec(std::optional<int> answer) {
    // With an answer, the script only exits with that code: 126 reads as a dismissed prompt and
    // 127 as a refusal. Otherwise, env -i runs the given arguments with nothing of this process's
    // environment.
    write_script(dir / "bin/pkexec",
                 answer ? "exit " + std::to_string(*answer) + "\n" : "exec /usr/bin/env -i \"$@\"\n");
  }

  test::TempDir dir;
  test::ScopedEnv env;
};

// pkexec starts the program itself, so that its prompt names the program and the
// job; nothing of this process's environment reaches the program through pkexec.
TEST_F(Elevation, PkexecStartsTheProgramItselfWithItsArgumentsAndNoEnvironment) {
  // This pkexec records every argument on its own line before running them. The test can then see
  // the program's path arrive first, followed by the arguments unchanged.
  write_script(dir / "bin/pkexec", "printf '%s\\n' \"$@\" > '" + (dir / "pkexec-args").string() +
                                       "'\nexec /usr/bin/env -i \"$@\"\n");
  // Each argument is written with an "arg:" prefix so an empty one still shows as a line. The
  // environment is sorted, and exit 42 shows the program's own code coming back through pkexec.
  write_script(dir / "program", "for a in \"$@\"; do echo \"arg:$a\"; done > '" + (dir / "args").string() +
                                    "'\nenv | sort > '" + (dir / "env").string() + "'\nexit 42\n");
  // Both are set here only so their absence in the program's environment proves pkexec passed
  // nothing on.
  env.set("XDG_CONFIG_HOME", (dir / "config").string());
  env.set("LD_LIBRARY_PATH", "/nonexistent");

  // A space, embedded quotes and an empty last argument would be split or lost if the arguments
  // went through a shell command line.
  const std::vector<std::string> args{"--target", "/opt/with space/\"q\"", "--elevated", ""};
  auto run = run_elevated(dir / "program", args);
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_FALSE(run->declined);
  EXPECT_EQ(run->exit_code, 42);
  // The empty last argument appears as the final empty line, hence the closing "\n\n".
  EXPECT_EQ(test::read_text(dir / "pkexec-args"),
            (dir / "program").string() + "\n--target\n/opt/with space/\"q\"\n--elevated\n\n");
  EXPECT_EQ(test::read_text(dir / "args"), "arg:--target\narg:/opt/with space/\"q\"\narg:--elevated\narg:\n");
  const std::string seen = test::read_text(dir / "env");
  for (const char* name : {"XDG_CONFIG_HOME=", "LD_LIBRARY_PATH="})
    EXPECT_EQ(seen.find(name), std::string::npos) << name << " passed in\n" << seen;
}

// What the elevated copy is handed to find the same user's state: the user's folders
// and display, resolved here, under the listed names only.
TEST_F(Elevation, TheElevatedEnvironmentHoldsTheUsersFoldersAndNothingElse) {
  // Unset variables test the fallbacks. XDG_CONFIG_HOME becomes HOME/.config and XDG_STATE_HOME
  // becomes HOME/.local/state. XAUTHORITY becomes HOME/.Xauthority because that file is written
  // below. Names outside the list, such as LD_LIBRARY_PATH and UPD_UNRELATED, must not appear.
  env.set("HOME", (dir / "home").string());
  env.set("XDG_CONFIG_HOME", std::nullopt);
  env.set("XDG_DATA_HOME", (dir / "data").string());
  env.set("XDG_STATE_HOME", std::nullopt);
  env.set("XDG_DESKTOP_DIR", (dir / "desk").string());
  env.set("DISPLAY", ":7");
  env.set("XAUTHORITY", std::nullopt);
  env.set("APPDATA", (dir / "appdata").string());
  env.set("LOCALAPPDATA", std::nullopt);
  env.set("LD_LIBRARY_PATH", "/nonexistent");
  env.set("UPD_UNRELATED", "x");
  env.set("ProgramFiles", std::nullopt);
  env.set("WAYLAND_DISPLAY", std::nullopt);
  test::write_text(dir / "home/.Xauthority", "cookie");

  const auto pairs = elevated_environment();
  std::vector<std::string> expected{"APPDATA=" + (dir / "appdata").string(), "DISPLAY=:7",
                                    "XAUTHORITY=" + (dir / "home/.Xauthority").string(),
                                    "XDG_CONFIG_HOME=" + (dir / "home/.config").string(),
                                    "XDG_DATA_HOME=" + (dir / "data").string(),
                                    "XDG_DESKTOP_DIR=" + (dir / "desk").string(),
                                    "XDG_STATE_HOME=" + (dir / "home/.local/state").string()};
  // XDG_RUNTIME_DIR is left as the surrounding environment has it, so it is expected only when set
  // and non-empty, passed through as is.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0')
    expected.push_back(std::string("XDG_RUNTIME_DIR=") + runtime);
  // Both lists are compared sorted, so the order elevated_environment returns its pairs in is not
  // part of what is checked.
  std::vector<std::string> sorted = pairs;
  std::sort(sorted.begin(), sorted.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted, expected);
  // Every returned name must also appear in kElevatedEnvironmentNames, so that list bounds what
  // can ever be passed.
  for (const auto& pair : pairs) {
    const std::string name = pair.substr(0, pair.find('='));
    EXPECT_NE(std::find(std::begin(kElevatedEnvironmentNames), std::end(kElevatedEnvironmentNames), name),
              std::end(kElevatedEnvironmentNames))
        << name;
  }
}

// An elevated process starts only programs that no ordinary user could have put or
// swapped in place, by their resolved path.
TEST_F(Elevation, OnlyAProgramNoOrdinaryUserCanChangeIsStartedElevated) {
  // An ordinary user is needed to hand files to, and the chown calls need root. Without such a
  // user the test is skipped with ordinary_user's reason.
  std::string why;
  const auto user = test::ordinary_user(&why);
  if (!user) GTEST_SKIP() << why;
  // The top folder is first made owner-only, so that none of the cases below starts out already
  // refused.
  fs::permissions(dir.path(), fs::perms::owner_all);
  const fs::path app = dir / "app";
  write_script(app / "quolatalk-updater.exe", "exit 0\n");
  // The program is reached through a directory link. admin_only_program answers with the resolved
  // path under app, and the checks judge the folders along that real path.
  fs::create_directory_symlink(app, dir / "link");
  auto resolved = admin_only_program(dir / "link/quolatalk-updater.exe");
  ASSERT_TRUE(resolved) << resolved.error().message;
  EXPECT_EQ(*resolved, app / "quolatalk-updater.exe");

  // change makes one path on the chain changeable by the ordinary user, undo gives it back to
  // root, and blamed is the path the error must name.
  struct Case {
    const char* name;
    std::function<void()> change;
    std::function<void()> undo;
    fs::path blamed;
  };
  const fs::path exe = app / "quolatalk-updater.exe";
  const Case cases[] = {
      {"the program is the user's", [&] { ASSERT_EQ(::chown(exe.c_str(), user->uid, user->gid), 0); },
       [&] { ASSERT_EQ(::chown(exe.c_str(), 0, 0), 0); }, exe},
      {"its folder is the user's", [&] { ASSERT_EQ(::chown(app.c_str(), user->uid, user->gid), 0); },
       [&] { ASSERT_EQ(::chown(app.c_str(), 0, 0), 0); }, app},
      {"its folder is writable by the user's group",
       [&] {
         // Owner stays root but the group becomes the user's, so group write alone must be enough
         // to refuse.
         ASSERT_EQ(::chown(app.c_str(), 0, user->gid), 0);
         fs::permissions(app, fs::perms::group_write, fs::perm_options::add);
       },
       [&] { ASSERT_EQ(::chown(app.c_str(), 0, 0), 0); }, app},
      {"a folder above is writable by all", [&] { fs::permissions(dir.path(), fs::perms::all); },
       [&] { fs::permissions(dir.path(), fs::perms::owner_all); }, dir.path()},
  };
  // undo runs before the assertions, so a failing case does not leave its change in place for the
  // next one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    auto refused = admin_only_program(dir / "link/quolatalk-updater.exe");
    c.undo();
    ASSERT_FALSE(refused);
    // The message names the path as asked for, through the link, and in parentheses the resolved
    // path that a non-administrator could change.
    EXPECT_EQ(refused.error().message, (dir / "link/quolatalk-updater.exe").string() +
                                           " can be changed by a non-administrator (" + c.blamed.string() + ")");
  }
  // A folder writable by all but with the sticky bit (/tmp) keeps root's entries root's.
  fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
  // With the sticky bit, world write on a folder above is accepted, because others cannot remove
  // or rename root's entries in it.
  EXPECT_TRUE(admin_only_program(exe));
  fs::permissions(dir.path(), fs::perms::owner_all);

  // A missing program fails with the system's text for the missing file rather than a permissions
  // message.
  auto absent = admin_only_program(app / "absent.exe");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message, "No such file or directory (os error 2)");
}

// An answer of 126 is a successful result with declined set, not an error. An answer of 127 is an
// error naming the program and the code. No pkexec at all gives the NoConsentPrompt kind, so
// callers can tell that no prompt could be shown.
TEST_F(Elevation, PkexecAnswersBecomeDeclinedOrErrorsAndAMissingPkexecIsNamed) {
  fake_pkexec(126);
  auto declined = run_elevated("/bin/true", {});
  ASSERT_TRUE(declined) << declined.error().message;
  EXPECT_TRUE(declined->declined);

  fake_pkexec(127);
  auto refused = run_elevated("/opt/q/quolatalk-updater.exe", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "pkexec: not authorised to run /opt/q/quolatalk-updater.exe (exit code 127)");

  // PATH now names a folder that does not exist, so pkexec cannot be found anywhere.
  env.set("PATH", (dir / "empty").string());
  auto missing = run_elevated("/bin/true", {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("pkexec not found in PATH")) << missing.error().message;
  EXPECT_EQ(missing.error().kind, ErrorKind::NoConsentPrompt);
}

TEST_F(Elevation, AProgramStartsDetachedInItsFolderAsTheDesktopUser) {
  // The script writes its uid, working folder, HOME and first argument to a temporary file and
  // then renames it, so wait_for_file only ever sees a complete report.
  write_script(dir / "app/quolatalk.exe", "{ id -u; pwd; echo \"$HOME\"; echo \"$1\"; } > \"" +
                                              (dir / "report.tmp").string() + "\"; mv \"" +
                                              (dir / "report.tmp").string() + "\" \"" +
                                              (dir / "report").string() + "\"\n");
  // With the last argument false, the program runs as this process's effective uid and inherits
  // this HOME unchanged.
  env.set("HOME", "/home-of-test");
  // The call returns without waiting for the program, which is why the report is polled for.
  ASSERT_TRUE(start_as_desktop_user(dir / "app/quolatalk.exe", {"a b"}, dir / "app", false));
  EXPECT_EQ(wait_for_file(dir / "report"), std::to_string(::geteuid()) + "\n" + (dir / "app").string() + "\n" +
                                                "/home-of-test\na b\n");

  std::string why;
  const auto user = test::ordinary_user(&why);
  if (!user) GTEST_SKIP() << "starting as the invoking user needs an ordinary user: " << why;
  fs::remove(dir / "report");
  // An elevated copy started through pkexec (or sudo) never runs the program as root.
  env.set("PKEXEC_UID", std::to_string(user->uid));
  ASSERT_TRUE(start_as_desktop_user(dir / "app/quolatalk.exe", {}, dir / "app", true));
  EXPECT_EQ(wait_for_file(dir / "report"),
            std::to_string(user->uid) + "\n" + (dir / "app").string() + "\n" + user->home + "\n\n");

  env.set("PKEXEC_UID", std::nullopt);
  // A SUDO_UID of 0 names root, so there is no user to switch to. The start is refused rather than
  // running the program as root.
  env.set("SUDO_UID", "0");
  auto refused = start_as_desktop_user(dir / "app/quolatalk.exe", {}, dir / "app", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "no user to start " + (dir / "app/quolatalk.exe").string() +
                                         " as (PKEXEC_UID and SUDO_UID are unset); not starting it as root");
}

// The three failures are a bare name not found in PATH, an absolute path that is missing, and a
// missing working folder. The last is reported by the call itself with an "enter" prefix.
TEST_F(Elevation, StartFailuresAreReported) {
  auto missing = start_as_desktop_user("no-such-program-here", {}, {}, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "no-such-program-here not found in PATH");

  auto absent = start_as_desktop_user(dir / "absent.exe", {}, {}, false);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message, "No such file or directory (os error 2)");

  write_script(dir / "ok", "exit 0\n");
  auto no_dir = start_as_desktop_user(dir / "ok", {}, dir / "no-dir", false);
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().message, "enter " + (dir / "no-dir").string() + ": No such file or directory (os error 2)");
}

TEST_F(Elevation, ShellOpenHandsTheTextToXdgOpen) {
  // The script records its first argument through a temporary file and rename, as in the
  // desktop-user test.
  write_script(dir / "bin/xdg-open", "echo \"$1\" > \"" + (dir / "opened.tmp").string() + "\"; mv \"" +
                                         (dir / "opened.tmp").string() + "\" \"" + (dir / "opened").string() +
                                         "\"\n");
  // The text holds a space, "?" and "$". It must reach xdg-open as one argument, unsplit and
  // unexpanded.
  ASSERT_TRUE(shell_open("https://example.invalid/a b?c=$d"));
  EXPECT_EQ(wait_for_file(dir / "opened"), "https://example.invalid/a b?c=$d\n");

  // With xdg-open absent from PATH, the error names the missing tool.
  env.set("PATH", (dir / "empty").string());
  auto missing = shell_open("/tmp");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "xdg-open not found in PATH");
}

}  // namespace
}  // namespace upd::platform
