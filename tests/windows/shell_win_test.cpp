// Shortcuts, elevation and the shell under Wine, with real .lnk files and a real
// child program. The consent prompt itself cannot appear here: Wine starts a "runas"
// program without one, which still shows the arguments and the exit code arriving.
#include <windows.h>
#include <objbase.h>
#include <propkey.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/elevation.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/shell.h"
#include "platform/shortcuts.h"
#include "platform/windows_text_win.h"

namespace upd::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The path of the helper child program comes from a build definition; the tests start it with
// modes such as "touch" and "exit".
const fs::path kDriver = UPD_WIN_TEST_DRIVER_EXE;

class ShellTest : public ::testing::Test {
 protected:
  // The process id in the folder name keeps concurrent test processes apart. Removing first clears
  // leftovers from an earlier run that had the same id.
  void SetUp() override {
    dir_ = temp_dir() / (L"upd-shell-" + std::to_wstring(::GetCurrentProcessId()));
    ASSERT_TRUE(remove_tree(dir_));
    ASSERT_TRUE(create_dirs(dir_));
  }
  // A failed cleanup is ignored so it never fails a test that passed.
  void TearDown() override { (void)remove_tree(dir_); }
  fs::path dir_;
};

// Each field stays empty when its read in read_link fails.
struct Link {
  std::wstring path, working_dir, app_id;
};

// Reads a shortcut back through the shell's own interfaces.
Link read_link(const fs::path& file) {
  Link out;
  // The COM initialization is balanced by the CoUninitialize below on every path.
  EXPECT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  IShellLinkW* link = nullptr;
  IPersistFile* persist = nullptr;
  IPropertyStore* store = nullptr;
  // The && chain stops at the first failing call, so only interfaces actually obtained are
  // non-null and released below.
  if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link))) &&
      SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) &&
      SUCCEEDED(persist->Load(file.c_str(), STGM_READ))) {
    wchar_t text[MAX_PATH] = {};
    if (SUCCEEDED(link->GetPath(text, MAX_PATH, nullptr, 0))) out.path = text;
    if (SUCCEEDED(link->GetWorkingDirectory(text, MAX_PATH))) out.working_dir = text;
    // The app id is taken only when the store returns a wide string; any other type leaves app_id
    // empty, and PropVariantClear frees whatever GetValue filled in.
    PROPVARIANT value;
    ::PropVariantInit(&value);
    if (SUCCEEDED(link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store))) &&
        SUCCEEDED(store->GetValue(PKEY_AppUserModel_ID, &value)) && value.vt == VT_LPWSTR)
      out.app_id = value.pwszVal;
    ::PropVariantClear(&value);
  }
  if (store) store->Release();
  if (persist) persist->Release();
  if (link) link->Release();
  ::CoUninitialize();
  return out;
}

TEST_F(ShellTest, ShortcutsPointIntoTheInstallationAndAreOverwritten) {
  const fs::path install = dir_ / L"My Apps" / L"quolaTalk";
  ASSERT_TRUE(create_dirs(install));
  ASSERT_TRUE(write_file(install / L"quolatalk.exe", "placeholder", false));
  // Neither "menu" nor "deeper" exists yet, so create_shortcut has to create both parent folders.
  const fs::path link = dir_ / L"menu" / L"deeper" / L"quolaTalk.lnk";  // folders made on the way
  ShortcutSpec spec{"quolaTalk", install / L"quolatalk.exe", install, install / L"quolatalk.png",
                    "com.quolatalk.desktop", false};
  ASSERT_TRUE(create_shortcut(link, spec)) << "first";
  // The second call writes over the existing .lnk; reading back "elsewhere" proves it was replaced
  // and not kept.
  spec.working_dir = install / L"elsewhere";
  auto again = create_shortcut(link, spec);
  ASSERT_TRUE(again) << again.error().message;
  const Link read = read_link(link);
  EXPECT_EQ(fs::path(read.path), install / L"quolatalk.exe");
  EXPECT_EQ(fs::path(read.working_dir), install / L"elsewhere");
  // Not every shell reads the property store back (Wine may not); where it does, the id is ours.
  if (!read.app_id.empty()) {
    EXPECT_EQ(read.app_id, L"com.quolatalk.desktop");
  }
  EXPECT_EQ(shortcut_extension(), ".lnk");

  // A plain file where a parent folder must go makes directory creation fail. `rfind(prefix, 0) ==
  // 0` checks that the message starts with "create dir ".
  ASSERT_TRUE(write_file(dir_ / L"blocker", "a file where a folder should be", false));
  auto blocked = create_shortcut(dir_ / L"blocker" / L"quolaTalk.lnk", spec);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message.rfind("create dir ", 0), 0u) << blocked.error().message;
}

TEST_F(ShellTest, ShortcutFoldersFollowAppDataAndTheDesktop) {
  ::SetEnvironmentVariableW(L"APPDATA", (dir_ / L"roaming").c_str());
  // The Start Menu folder is derived from APPDATA; with APPDATA unset there is no value, while the
  // desktop still resolves.
  EXPECT_EQ(start_menu_dir(), dir_ / L"roaming" / L"Microsoft" / L"Windows" / L"Start Menu" / L"Programs");
  ::SetEnvironmentVariableW(L"APPDATA", nullptr);
  EXPECT_FALSE(start_menu_dir().has_value());
  auto desktop = desktop_dir();
  ASSERT_TRUE(desktop.has_value());
  EXPECT_TRUE(desktop->is_absolute());
}

TEST_F(ShellTest, ElevatedRunsHandOverArgumentsAndExitCode) {
  // The space in the folder name checks that arguments survive quoting on their way to the
  // elevated child.
  const fs::path marker = dir_ / L"with space" / L"marker";
  ASSERT_TRUE(create_dirs(marker.parent_path()));
  auto ran = run_elevated(kDriver, {"touch", path_text(marker)});
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_FALSE(ran->declined);
  EXPECT_EQ(ran->exit_code, 0);
  EXPECT_TRUE(fs::exists(marker));
  // Exit code 7 arriving shows run_elevated waits for the child and returns its real code.
  ran = run_elevated(kDriver, {"exit", "7"});
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->exit_code, 7);
  auto missing = run_elevated(dir_ / L"missing.exe", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message.rfind("ShellExecuteEx runas: ", 0), 0u) << missing.error().message;
}

TEST_F(ShellTest, DesktopUserStartRunsInTheGivenFolder) {
  const fs::path marker = dir_ / L"started";
  auto started = start_as_desktop_user(kDriver, {"touch", path_text(marker)}, dir_, false);
  ASSERT_TRUE(started) << started.error().message;
  // The start does not wait for the child, so this polls up to 200 times at 50 ms, about 10
  // seconds.
  for (int i = 0; i < 200 && !fs::exists(marker); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(marker));
  std::this_thread::sleep_for(100ms);  // the child closes the file
  // The driver writes its current folder into the marker, so equality with dir_ shows the given
  // working folder was used.
  EXPECT_EQ(fs::path(win::wide(read_file(marker).value_or(""))), dir_);
  auto missing = start_as_desktop_user(dir_ / L"missing.exe", {}, dir_, false);
  EXPECT_FALSE(missing);
  EXPECT_FALSE(start_as_desktop_user(kDriver, {"exit", "0"}, dir_, true)) << "arguments cannot pass explorer";
}

TEST_F(ShellTest, OpeningSomethingThatIsNotThereFails) {
  auto opened = shell_open(path_text(dir_ / L"no such document.qtx"));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "ShellExecuteW returned <= 32");
}

}  // namespace
}  // namespace upd::platform
