// Uninstall of a real installation in a temporary folder, with every per-user
// folder (data, menu, desktop, registry store) pointed below it.
#include "updater/install/uninstall.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/registry.h"
#include "tests/support/release_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/install/window_recorder.h"
#include "tests/updater/log_capture.h"
#include "updater/base/lock_retry.h"
#include "updater/base/locations.h"
#include "updater/install/install_registry.h"
#include "updater/install/installed_state.h"
#include "updater/install/shortcuts.h"

namespace upd::engine {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Every uninstall that passes the folder checks shows this first; a refused folder never gets it.
constexpr const char* kBusy = "busy Removing quolaTalk…";

class Uninstall : public ::testing::Test {
 protected:
  // Every per-user place the uninstall touches is pointed below dir, under both its Windows and
  // its XDG variable names.
  void SetUp() override {
    if (cwd.empty()) cwd = fs::current_path();  // some tests set up again after an uninstall moved it
    env.set("APPDATA", (dir / "appdata").string());
    env.set("LOCALAPPDATA", (dir / "local").string());
    env.set("ProgramFiles", (dir / "programs").string());
    env.set("XDG_DATA_HOME", (dir / "data").string());
    env.set("XDG_DESKTOP_DIR", (dir / "Desktop").string());
    env.set("XDG_STATE_HOME", (dir / "state").string());
    env.set("HOME", (dir / "home").string());
    env.set("TMPDIR", (dir / "tmp").string());
    for (const char* sub : {"home", "tmp", "local", "programs"}) fs::create_directories(dir / sub);

    // quolatalk-updater.exe is listed in the manifest but never written, so an owned file that is
    // already gone must not stop the uninstall.
    test::write_text(install / "quolatalk.exe", "app");
    test::write_text(install / "lib/deep/file.bin", "data");
    // The installed manifest names what the installation owns (sizes and hashes do not
    // matter to an uninstall).
    format::Manifest manifest;
    manifest.build = 7;
    for (const char* path : {"quolatalk.exe", "quolatalk-updater.exe", "lib/deep/file.bin", "link-out"})
      manifest.files.push_back(format::FileEntry{.path = path});
    ASSERT_TRUE(write_installed_state(install, manifest));
    // link-out is listed as owned but is a link to a file outside; the uninstall may remove the
    // link, but outside.txt must stay.
    fs::remove(install / "link-out");
    fs::create_symlink(dir / "outside.txt", install / "link-out");
    test::write_text(dir / "outside.txt", "not ours");
    test::write_text(dir / "apps/neighbour/keep.txt", "keep");
    test::write_text(dir / "appdata/quolaTalk/settings.json", "{}");
    test::write_text(dir / "appdata/quolaTalk/updater/config.json", "{}");
    // The shortcuts and registry values are made by the install code itself, so the uninstall is
    // checked against what an install really leaves.
    create_chosen_shortcuts(install, true, true);
    write_install_registry(install, 7);
    ASSERT_TRUE(fs::exists(dir / "data/applications/quolaTalk.desktop"));
    ASSERT_TRUE(fs::exists(dir / "Desktop/quolaTalk.desktop"));
    ASSERT_TRUE(registry_present());
  }
  void TearDown() override {
    // The fault hook and the retry sleep are set through global setters, and the uninstall moves
    // the working folder, so all three are put back for the next test.
    platform::set_fault_hook({});
    set_lock_retry_sleep({});
    fs::current_path(cwd);
  }
  bool registry_present() {
    auto value = platform::registry_get_value(kRegistryKey, "InstallDir");
    return value && value->has_value();
  }
  // Lists the log of a full uninstall in its fixed order: both shortcuts, the registry key, the
  // user data only when asked, the install tree, then the closing line.
  Lines removal_log(bool with_data) {
    Lines lines{"INFO | uninstall: removed shortcut " + (dir / "data/applications/quolaTalk.desktop").string(),
                "INFO | uninstall: removed shortcut " + (dir / "Desktop/quolaTalk.desktop").string(),
                "INFO | uninstall: removed HKCU\\Software\\quolaTalk"};
    if (with_data) lines.push_back("INFO | uninstall: removing user data " + (dir / "appdata/quolaTalk").string());
    lines.push_back("INFO | uninstall: removing install tree " + install.string());
    lines.push_back("INFO | uninstall complete; exiting (self-delete on exit)");
    return lines;
  }
  // Everything that is not the installation's stays as it was.
  void expect_bystanders_untouched() {
    EXPECT_EQ(test::read_text(dir / "outside.txt"), "not ours");
    EXPECT_EQ(test::read_text(dir / "apps/neighbour/keep.txt"), "keep");
  }

  test::TempDir dir;
  test::ScopedEnv env;
  fs::path cwd;
  const fs::path install = dir / "apps/quolaTalk";
};

TEST_F(Uninstall, RemovesTheInstallationShortcutsRegistryAndOnlyWhenAskedTheUserData) {
  // The second round calls SetUp again, because the first uninstall removed the installation,
  // shortcuts and registry values.
  for (bool delete_data : {false, true}) {
    SCOPED_TRACE(delete_data);
    if (delete_data) SetUp();
    test::WindowRecorder window;
    test::LogCapture log;
    uninstall(window.link, install, delete_data);
    EXPECT_EQ(window.events(), (Lines{kBusy, "quit"}));
    EXPECT_EQ(log.lines(), removal_log(delete_data));
    EXPECT_FALSE(platform::entry_exists(install));
    EXPECT_FALSE(fs::exists(dir / "data/applications/quolaTalk.desktop"));
    EXPECT_FALSE(fs::exists(dir / "Desktop/quolaTalk.desktop"));
    EXPECT_FALSE(registry_present());
    EXPECT_EQ(fs::exists(dir / "appdata/quolaTalk/updater/config.json"), !delete_data);
    // Only the application's own folder under appdata goes; appdata itself stays.
    EXPECT_TRUE(fs::exists(dir / "appdata"));
    expect_bystanders_untouched();
    // The uninstall leaves the process in TMPDIR, and TearDown moves it back.
    EXPECT_EQ(fs::current_path(), dir / "tmp");
  }
}

// Shortcuts and user data that are already gone give the same log lines as present ones.
TEST_F(Uninstall, MissingShortcutsAndUserDataAreNoProblem) {
  fs::remove(dir / "data/applications/quolaTalk.desktop");
  fs::remove(dir / "Desktop/quolaTalk.desktop");
  fs::remove_all(dir / "appdata/quolaTalk");
  test::WindowRecorder window;
  test::LogCapture log;
  uninstall(window.link, install, true);
  EXPECT_EQ(window.events(), (Lines{kBusy, "quit"}));
  EXPECT_EQ(log.lines(), removal_log(true));
  EXPECT_FALSE(fs::exists(install));
}

TEST_F(Uninstall, AFileLockedForAllAttemptsEndsOnTheErrorScreenAndKeepsWhatWasRemovedRemoved) {
  const fs::path locked = install / "quolatalk.exe";
  // Only the removal of quolatalk.exe fails, with EBUSY every time; every other operation gets 0
  // and goes ahead.
  platform::set_fault_hook([&](std::string_view op, const fs::path& path) {
    return op == "remove" && path == locked ? EBUSY : 0;
  });
  std::vector<long long> waits;
  // The recorder replaces the sleep, so the test does not spend the 7464 ms that the nine waits
  // add up to.
  set_lock_retry_sleep([&](std::chrono::milliseconds wait) { waits.push_back(wait.count()); });
  test::WindowRecorder window;
  test::LogCapture log;
  uninstall(window.link, install, false);

  const std::string action = "remove " + locked.string();
  const std::string error = action + ": Device or resource busy (os error 16) (after 10 attempts)";
  EXPECT_EQ(window.events(), (Lines{kBusy, "failure " + error}));
  // Ten attempts have nine waits between them, each one and a half times the one before, rounded
  // down: 225 × 1.5 = 337.5 gives 337, and 337 × 1.5 = 505.5 gives 505.
  EXPECT_EQ(waits, (std::vector<long long>{100, 150, 225, 337, 505, 757, 1135, 1702, 2553}));
  // The lines up to removing the install tree still appear, and the shortcuts and registry values
  // removed before the failure stay removed.
  Lines expected = removal_log(false);
  expected.pop_back();  // never complete
  for (int n = 1; n <= 9; ++n)
    expected.push_back(fmt::format("WARN | {} locked (attempt {}/10), retry in {}ms", action, n, waits[n - 1]));
  expected.push_back("ERROR | uninstall failed: " + error);
  EXPECT_EQ(log.lines(), expected);
  EXPECT_TRUE(fs::exists(install / "quolatalk.exe"));
  EXPECT_FALSE(fs::exists(dir / "Desktop/quolaTalk.desktop"));
  EXPECT_FALSE(registry_present());
}

// An installation in a folder it shares with another program and the user's own
// files: only what its manifest lists and its work folder go, never through a folder
// that is a link; everything else stays, each named in a WARN line, and the window
// says that files were left.
TEST_F(Uninstall, RemovesOnlyWhatTheInstallationOwnsAndNamesWhatIsLeft) {
  // Files of the user and of another program are placed inside the installation, plus a folder
  // link to outside whose file the manifest claims as linked/data.bin.
  test::write_text(install / "other-app/bin/tool", "other program");
  test::write_text(install / "notes.txt", "the user's notes");
  test::write_text(install / "lib/deep/user.txt", "the user's file in our folder");
  test::write_text(install / "lib/empty-after/owned.bin", "ours");
  test::write_text(dir / "elsewhere/data.bin", "reached through a link");
  fs::create_directory_symlink(dir / "elsewhere", install / "linked");
  auto manifest = *read_installed_state(install);
  for (const char* path : {"lib/empty-after/owned.bin", "linked/data.bin"})
    manifest.files.push_back(format::FileEntry{.path = path});
  ASSERT_TRUE(write_installed_state(install, manifest));

  test::WindowRecorder window;
  test::LogCapture log;
  uninstall(window.link, install, false);
  EXPECT_EQ(window.events(), (Lines{kBusy, "error 13"}));
  Lines expected = removal_log(false);
  expected.pop_back();
  // linked/data.bin is refused because linked is not a real folder of the installation, so nothing
  // is reached through the link.
  expected.push_back("WARN | uninstall: not removing linked/data.bin: " + (install / "linked").string() +
                     " is not a folder of the installation");
  // The leftovers are named in path order, one line each, and the closing line counts them: four
  // entries.
  for (const char* left : {"lib/deep/user.txt", "linked", "notes.txt", "other-app"})
    expected.push_back(fmt::format("WARN | uninstall: left {} (not part of quolaTalk)", left));
  expected.push_back("INFO | uninstall complete; 4 entries left in " + install.string());
  EXPECT_EQ(log.lines(), expected);

  EXPECT_EQ(test::files_below(install), (test::TreeSpec{{"lib/deep/user.txt", "the user's file in our folder"},
                                                         {"notes.txt", "the user's notes"},
                                                         {"other-app/bin/tool", "other program"}}));
  EXPECT_TRUE(fs::is_symlink(install / "linked"));
  EXPECT_EQ(test::read_text(dir / "elsewhere/data.bin"), "reached through a link");
  EXPECT_FALSE(fs::exists(install / ".quola-update"));
  // lib/empty-after held only an owned file, so it became empty and went; lib/deep stays because
  // user.txt is still in it.
  EXPECT_FALSE(fs::exists(install / "lib/empty-after"));
  EXPECT_FALSE(fs::exists(dir / "Desktop/quolaTalk.desktop"));
  EXPECT_FALSE(registry_present());
  expect_bystanders_untouched();
}

// Without an installed manifest nothing says what else is ours: the application and
// the work folder go, the rest stays and is named.
TEST_F(Uninstall, WithoutAnInstalledManifestOnlyTheApplicationAndTheWorkFolderGo) {
  // An installed.json holding {} counts as no manifest, so only quolatalk.exe and .quola-update
  // are removed.
  test::write_text(install / ".quola-update/installed.json", "{}");
  test::WindowRecorder window;
  test::LogCapture log;
  uninstall(window.link, install, false);
  EXPECT_EQ(window.events(), (Lines{kBusy, "error 13"}));
  const auto lines = log.lines();
  // Each line is looked up on its own, so the order and any other lines do not matter here.
  for (const char* line : {"WARN | uninstall: no installed.json: only the application and the work folder are removed",
                           "WARN | uninstall: left lib (not part of quolaTalk)",
                           "WARN | uninstall: left link-out (not part of quolaTalk)"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  EXPECT_FALSE(fs::exists(install / "quolatalk.exe"));
  EXPECT_FALSE(fs::exists(install / ".quola-update"));
  EXPECT_TRUE(fs::exists(install / "lib/deep/file.bin"));
  expect_bystanders_untouched();
}

// A fresh install goes only where nothing else would be mixed with it.
TEST(InstallTarget, RefusesAFolderHoldingOtherFilesUnlessItIsAnInstallation) {
  test::TempDir dir;
  test::write_text(dir / "shared/notes.txt", "notes");
  test::write_text(dir / "shared/other-app/tool", "tool");
  test::write_text(dir / "many/a", "");
  test::write_text(dir / "many/b", "");
  test::write_text(dir / "many/c", "");
  test::write_text(dir / "many/d", "");
  test::write_text(dir / "many/e/f", "");
  fs::create_directories(dir / "empty");
  test::write_text(dir / "unfinished/.quola-update/staging/chunks/x", "");
  test::write_text(dir / "installed/quolatalk.exe", "app");
  test::write_text(dir / "installed/user-notes.txt", "kept on updates");
  struct Case {
    const char* folder;
    std::string error;  // empty: accepted
  };
  // An empty error means the folder is accepted: it is absent, empty, holds only the work folder,
  // or already holds quolatalk.exe beside other files. At most three entries are named and the
  // rest are counted: many holds a, b, c, d and the folder e, so d and e become "and 2 more".
  const Case cases[] = {
      {"absent", ""},
      {"empty", ""},
      {"unfinished", ""},
      {"installed", ""},
      {"shared", "it holds other files (notes.txt, other-app) and no quolaTalk installation"},
      {"many", "it holds other files (a, b, c and 2 more) and no quolaTalk installation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    auto checked = check_install_target(dir / c.folder);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error().message;
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message, "refusing to install into " + (dir / c.folder).string() + ": " + c.error);
    }
  }
}

TEST_F(Uninstall, RefusesAnythingThatIsNotAnInstallationOrIsAProtectedFolder) {
  // home holds quolatalk.exe but is still refused as the home folder, so the protected-folder
  // checks win over the installation check.
  test::write_text(dir / "home/quolatalk.exe", "even with the application in it");
  test::write_text(dir / "apps/empty/readme.txt", "x");
  test::write_text(dir / "src/quolatalk.exe", "built here");
  // A .gitignore with this marker line makes src count as a source tree even with quolatalk.exe in
  // it.
  test::write_text(dir / "src/.gitignore", "build/\n# _is_development_1e71af22_507d_\n");
  const std::string home = (dir / "home").string();
  struct Case {
    fs::path folder;
    std::string reason;
  };
  // A trailing slash does not hide the home folder, and a folder that only contains home, or the
  // user data folder, is refused as well.
  const Case cases[] = {
      {"/", "it is the root of a file system"},
      {"", "empty path"},
      {dir / "home", "it is the home folder (" + home + ")"},
      {dir / "home/", "it is the home folder (" + home + ")"},
      {dir.path(), "it holds the home folder (" + home + ")"},
      {dir / "appdata", "it holds the user data folder (" + (dir / "appdata/quolaTalk").string() + ")"},
      {dir / "programs", "it is the programs folder (" + (dir / "programs").string() + ")"},
      {dir / "Desktop", "it is the desktop folder (" + (dir / "Desktop").string() + ")"},
      {dir / "tmp", "it is the temporary folder (" + (dir / "tmp").string() + ")"},
      {dir / "apps/empty", "no quolaTalk installation there (no quolatalk.exe)"},
      {dir / "apps/absent", "no quolaTalk installation there (no quolatalk.exe)"},
      {dir / "src", "it is the quolaTalk source tree"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string());
    test::WindowRecorder window;
    test::LogCapture log;
    // Refusal must come before any elevation: is_elevated fails the test if it is ever called.
    ElevationSystem never;
    never.is_elevated = [] {
      ADD_FAILURE() << "elevation asked for a refused folder";
      return true;
    };
    uninstall(window.link, c.folder, true, never);
    const std::string error = "refusing to remove " + c.folder.string() + ": " + c.reason;
    EXPECT_EQ(window.events(), Lines{"failure " + error});
    EXPECT_EQ(log.lines(), Lines{"ERROR | uninstall failed: " + error});
  }
  // After every refusal nothing was removed and the working folder never moved.
  EXPECT_TRUE(fs::exists(dir / "Desktop/quolaTalk.desktop"));
  EXPECT_TRUE(fs::exists(dir / "appdata/quolaTalk/settings.json"));
  EXPECT_TRUE(fs::exists(dir / "src/quolatalk.exe"));
  EXPECT_TRUE(registry_present());
  EXPECT_EQ(fs::current_path(), cwd);
}

TEST_F(Uninstall, AFolderThatNeedsRightsIsLeftToTheElevatedCopyOrToTheUser) {
  // The write probe fails as it would for an ordinary user in a folder of root's.
  platform::set_fault_hook([&](std::string_view op, const fs::path& path) {
    return op == "create dir" && path == install ? EACCES : 0;
  });
  struct Case {
    Result<platform::ElevatedRun> answer;
    Lines window;
  };
  // These are the same answers as for ensure_elevated, but the uninstall ends each one itself. A
  // declined prompt and a missing consent tool now also show an error, while a child that ran
  // stores its exit code and quits.
  const Case cases[] = {
      {platform::ElevatedRun{true, 0}, {"hide", "show", "error 7"}},
      {platform::ElevatedRun{false, 0}, {"hide", "exit code 0", "quit"}},
      {fail("pkexec: not authorised to run it (exit code 127)"), {"hide", "show", "error 8"}},
      {fail(ErrorKind::NoConsentPrompt, "pkexec not found in PATH"), {"hide", "show", "error 14"}},
  };
  for (const auto& c : cases) {
    ElevationSystem system;
    system.is_elevated = [] { return false; };
    system.running_executable = [] { return Result<fs::path>(fs::path("/opt/q/quolatalk-updater.exe")); };
    system.run_elevated = [&](const fs::path&, const std::vector<std::string>&, const std::function<void()>&) {
      return c.answer;
    };
    test::WindowRecorder window;
    uninstall(window.link, install, true, system);
    EXPECT_EQ(window.events(), c.window);
  }
  // The fake elevated start never removes anything, so every part of the installation is still
  // there.
  EXPECT_TRUE(fs::exists(install / "quolatalk.exe"));
  EXPECT_TRUE(fs::exists(dir / "Desktop/quolaTalk.desktop"));
  EXPECT_TRUE(fs::exists(dir / "appdata/quolaTalk/settings.json"));
  EXPECT_TRUE(registry_present());
}

TEST_F(Uninstall, AnUpdaterInsideTheInstallationRemovesItselfOneOutsideStays) {
  struct Case {
    fs::path updater;
    bool inside;
  };
  // The driver is copied to each place and run as a real process: inside the installation it must
  // remove its own file, and outside it must survive.
  const Case cases[] = {{dir / "elsewhere/quolatalk-updater.exe", false}, {install / "quolatalk-updater.exe", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.updater.string());
    // SetUp runs again so that each case starts from a full installation.
    SetUp();
    fs::create_directories(c.updater.parent_path());
    fs::copy_file(UPD_UNINSTALL_DRIVER_EXE, c.updater, fs::copy_options::overwrite_existing);
    const auto run = test::run_program(c.updater, {install.string(), "0"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The driver prints window requests on stdout, and the log lines go to stderr, where the
    // self-delete line is looked for.
    EXPECT_EQ(run.out, std::string(kBusy) + "\nquit\n") << run.err;
    const bool said = run.err.find("| INFO | uninstall: self-delete scheduled (exe removed on exit)\n") !=
                      std::string::npos;
    EXPECT_EQ(said, c.inside) << run.err;
    EXPECT_EQ(fs::exists(c.updater), !c.inside);
    EXPECT_FALSE(platform::entry_exists(install));
    expect_bystanders_untouched();
  }
}

}  // namespace
}  // namespace upd::engine
