// The Win32 half of the platform layer against the real system calls (run under Wine
// in CI). What Wine cannot show (MAX_PATH, UAC, application ids in shortcuts) is
// tested through the seams named below; README lists what only real Windows proves.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "platform/command_line.h"
#include "platform/confined_read.h"
#include "platform/elevation.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "platform/instance_lock.h"
#include "platform/known_folders.h"
#include "platform/locale.h"
#include "platform/mapped_file.h"
#include "platform/process.h"
#include "platform/process_wait.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/windows_text_win.h"

namespace upd::platform {
namespace {

namespace fs = std::filesystem;

// A fresh folder below the temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    static int counter = 0;
    path_ = temp_dir() / (L"upd-win-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter));
    EXPECT_TRUE(remove_tree(path_));
    EXPECT_TRUE(create_dirs(path_));
  }
  ~TempFolder() { (void)remove_tree(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_or_empty(const fs::path& path) {
  auto bytes = read_file(path);
  return bytes ? *bytes : std::string();
}

TEST(WinErrors, SystemTextWithTheCode) {
  const std::string text = os_error_text(ERROR_ACCESS_DENIED);
  EXPECT_TRUE(text.ends_with(" (os error 5)")) << text;
  EXPECT_GT(text.size(), std::string(" (os error 5)").size()) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_TRUE(os_error_text(0x7ffffff0).ends_with("(os error 2147483632)"));
}

// Wine does not enforce MAX_PATH, so the long form is checked as text, and the long
// tree is walked through for real.
TEST(WinPaths, LongPathsGoThroughTheExtendedForm) {
  EXPECT_EQ(win::long_path(L"C:/short/name.txt"), L"C:\\short\\name.txt");
  EXPECT_EQ(win::long_path(L"C:\\a\\..\\b"), L"C:\\b");
  const std::wstring deep = L"C:\\" + std::wstring(300, L'd');
  EXPECT_EQ(win::long_path(deep), L"\\\\?\\" + deep);
  EXPECT_EQ(win::long_path(L"\\\\server\\share\\" + std::wstring(300, L's')),
            L"\\\\?\\UNC\\server\\share\\" + std::wstring(300, L's'));
  EXPECT_EQ(win::long_path(L"\\\\?\\C:\\x"), L"\\\\?\\C:\\x");

  TempFolder dir;
  fs::path path = dir.path();
  for (int i = 0; i < 12; ++i) path /= std::wstring(30, static_cast<wchar_t>(L'a' + i));
  ASSERT_GT(path.native().size(), 360u);
  ASSERT_TRUE(create_dirs(path));
  ASSERT_TRUE(write_file(path / L"f.tmp", "content", true));
  ASSERT_TRUE(rename_replace(path / L"f.tmp", path / L"f.txt"));
  EXPECT_EQ(read_or_empty(path / L"f.txt"), "content");
  auto size = regular_file_size(path / L"f.txt");
  ASSERT_TRUE(size && *size);
  EXPECT_EQ(**size, 7u);
  ASSERT_TRUE(remove_tree(dir.path() / std::wstring(30, L'a')));
  EXPECT_FALSE(entry_exists(dir.path() / std::wstring(30, L'a')));
}

TEST(WinPaths, TextIsUtf8InsideAndUtf16AtTheSystem) {
  const std::string name = "\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5 \xe2\x9c\x93.txt";  // "данные ✓.txt"
  const fs::path path = path_from_text(name);
  EXPECT_EQ(path.native(), L"\u0434\u0430\u043d\u043d\u044b\u0435 \u2713.txt");
  EXPECT_EQ(path_text(path), name);

  TempFolder dir;
  ASSERT_TRUE(write_file(dir.path() / path, "x", false));
  EXPECT_TRUE(fs::exists(dir.path() / L"\u0434\u0430\u043d\u043d\u044b\u0435 \u2713.txt"));
  auto reader = FileReader::open(dir.path() / path);
  ASSERT_TRUE(reader);
  auto beneath = read_file_beneath(dir.path(), name);
  ASSERT_TRUE(beneath && *beneath);
  EXPECT_EQ(**beneath, "x");
  auto outside = read_file_beneath(dir.path() / path, "../x");
  ASSERT_TRUE(outside);
  EXPECT_FALSE(*outside);
}

TEST(WinFiles, RenamesAndRemovalsFollowTheWindowsRules) {
  TempFolder dir;
  const fs::path a = dir.path() / L"a.txt";
  const fs::path b = dir.path() / L"b.txt";
  ASSERT_TRUE(write_file(a, "a", false));
  ASSERT_TRUE(write_file(b, "b", false));
  auto refused = rename_no_replace(a, b);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
  EXPECT_EQ(read_or_empty(b), "b");
  ASSERT_TRUE(rename_replace(a, b));
  EXPECT_EQ(read_or_empty(b), "a");

  // A file another program holds without sharing deletion cannot be replaced: that is
  // the sharing violation (or access denial) the lock-retry rules wait out.
  ASSERT_TRUE(write_file(a, "new", false));
  win::Handle held(::CreateFileW(win::long_path(b).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 0, nullptr));
  ASSERT_TRUE(held.valid());
  auto blocked = rename_replace(a, b);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(is_locked_error(blocked.error())) << blocked.error().message;
  held.reset();
  EXPECT_TRUE(rename_replace(a, b));

  // Read-only files and folders with content go too; an absent path is no error.
  ASSERT_TRUE(create_dirs(dir.path() / L"tree/sub"));
  ASSERT_TRUE(write_file(dir.path() / L"tree/sub/ro.txt", "r", false));
  ::SetFileAttributesW(win::long_path(dir.path() / L"tree/sub/ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(remove_tree(dir.path() / L"tree"));
  EXPECT_FALSE(entry_exists(dir.path() / L"tree"));
  EXPECT_TRUE(remove_file(dir.path() / L"absent"));
  EXPECT_TRUE(remove_tree(dir.path() / L"absent"));

  // The open log does not stop its own deletion (uninstall of the user data); the
  // folder goes once the log is closed.
  ASSERT_TRUE(create_dirs(dir.path() / L"data"));
  std::FILE* log = open_append_shared(dir.path() / L"data/updater.log");
  ASSERT_NE(log, nullptr);
  std::fputs("line\n", log);
  std::fflush(log);
  EXPECT_TRUE(remove_file(dir.path() / L"data/updater.log"));
  std::fclose(log);
  EXPECT_TRUE(remove_tree(dir.path() / L"data"));
  EXPECT_FALSE(entry_exists(dir.path() / L"data"));
}

TEST(WinFiles, PositionedReadsLeaveTheReadPosition) {
  TempFolder dir;
  ASSERT_TRUE(write_file(dir.path() / L"f", "0123456789", false));
  auto reader = FileReader::open(dir.path() / L"f");
  ASSERT_TRUE(reader);
  char buffer[4] = {};
  ASSERT_EQ(*reader->read(buffer, 2), 2u);
  ASSERT_EQ(*reader->read_at(6, buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  ASSERT_EQ(*reader->read_at(8, buffer, 4), 2u);
  ASSERT_EQ(*reader->read(buffer, 2), 2u);
  EXPECT_EQ(std::string(buffer, 2), "23");
  EXPECT_FALSE(FileReader::open(dir.path()));  // a folder is not a file
}

// A file written at offsets out of order (past its end too) reads back whole, from
// two threads at once.
TEST(WinFiles, PositionedWritesFillTheFileInAnyOrder) {
  TempFolder dir;
  auto writer = FileWriter::create(dir.path() / L"f");
  ASSERT_TRUE(writer) << writer.error().message;
  std::thread later([&] { EXPECT_TRUE(writer->write_at(6, "6789")); });
  EXPECT_TRUE(writer->write_at(0, "012"));
  later.join();
  ASSERT_TRUE(writer->write_at(3, "345"));
  char buffer[12] = {};
  ASSERT_EQ(*writer->read_at(0, buffer, sizeof buffer), 10u);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  ASSERT_TRUE(writer->close());
  EXPECT_EQ(read_or_empty(dir.path() / L"f"), "0123456789");
}

// A written mapping does its part of a flush batch (the view and the file flushed)
// and reads back; so does a batch file written whole, and an empty mapping.
TEST(WinFiles, MappedAndBatchFilesAreFlushedAndReadBack) {
  TempFolder dir;
  auto out = MappedFile::create_write(dir.path() / L"mapped", 10);
  ASSERT_TRUE(out) << out.error().message;
  std::memcpy(out->mutable_data(), "0123456789", 10);
  ASSERT_TRUE(out->sync_in_batch());
  ASSERT_TRUE(out->close());
  EXPECT_EQ(read_or_empty(dir.path() / L"mapped"), "0123456789");

  auto empty = MappedFile::create_write(dir.path() / L"empty", 0);
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_TRUE(empty->sync_in_batch());
  EXPECT_TRUE(empty->close());

  ASSERT_TRUE(write_file_in_batch(dir.path() / L"batched", "batch"));
  ASSERT_TRUE(flush_batch(dir.path()));
  EXPECT_EQ(read_or_empty(dir.path() / L"batched"), "batch");
}

class WinRegistry : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(registry_delete_tree(key_)); }
  const std::string key_ = "Software\\quolaTalk-test-" + std::to_string(::GetCurrentProcessId());
};

TEST_F(WinRegistry, RealCurrentUserValues) {
  ASSERT_TRUE(registry_create_key(key_ + "\\Sub"));
  ASSERT_TRUE(registry_set_value(key_, "InstallDir", {RegistryType::String, "C:\\\xd0\xba\xd0\xb2", 0}));
  ASSERT_TRUE(registry_set_value(key_, "InstallBuild", {RegistryType::Dword, {}, 4294967295u}));
  ASSERT_TRUE(registry_set_value(key_, "Path", {RegistryType::ExpandString, "%APPDATA%\\x", 0}));
  auto dir = registry_get_value(key_, "INSTALLDIR");
  ASSERT_TRUE(dir && *dir);
  EXPECT_EQ((*dir)->text, "C:\\\xd0\xba\xd0\xb2");
  auto build = registry_get_value(key_, "InstallBuild");
  ASSERT_TRUE(build && *build);
  EXPECT_EQ((*build)->type, RegistryType::Dword);
  EXPECT_EQ((*build)->dword, 4294967295u);
  auto path = registry_get_value(key_, "Path");
  ASSERT_TRUE(path && *path);
  EXPECT_EQ((*path)->type, RegistryType::ExpandString);
  EXPECT_EQ((*path)->text, "%APPDATA%\\x");

  auto missing = registry_get_value(key_, "Nothing");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto unset_key = registry_set_value(key_ + "\\Absent", "X", {RegistryType::String, "x", 0});
  ASSERT_FALSE(unset_key);
  EXPECT_EQ(unset_key.error().os_code, 2);
  EXPECT_FALSE(registry_set_value(key_, "X", {RegistryType::String, "\xff", 0}));

  ASSERT_TRUE(registry_delete_tree(key_));
  auto gone = registry_get_value(key_ + "\\Sub", "A");
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
}

// Names the file system takes for one file compare equal, beyond ASCII too: an
// update that changes only the case of "É.txt" must not treat it as stale.
TEST(WinFileNames, CompareLikeTheFileSystem) {
  EXPECT_EQ(compare_file_names("Dir/App.EXE", "dir/app.exe"), 0);
  EXPECT_EQ(compare_file_names("\xc3\x89.txt", "\xc3\xa9.txt"), 0);                  // "É" and "é"
  EXPECT_EQ(compare_file_names("\xd0\x94\xd0\x90", "\xd0\xb4\xd0\xb0"), 0);      // "ДА" and "да"
  EXPECT_NE(compare_file_names("a", "ab"), 0);
  EXPECT_LT(compare_file_names("a", "B"), 0);
  std::set<std::string, FileNameLess> names = {"\xc3\x89.txt", "\xc3\xa9.txt", "z"};
  EXPECT_EQ(names.size(), 2u);

  TempFolder dir;
  ASSERT_TRUE(write_file(dir.path() / path_from_text("\xc3\x89.txt"), "x", false));
  EXPECT_TRUE(entry_exists(dir.path() / path_from_text("\xc3\xa9.txt")));
}

TEST(WinLock, NamedMutexIsHeldUntilReleased) {
  const std::string name = "quolatalk-updater-test-" + std::to_string(::GetCurrentProcessId());
  auto first = try_acquire_named_lock(name);
  ASSERT_TRUE(first);
  EXPECT_FALSE(try_acquire_named_lock(name));
  first.reset();
  EXPECT_TRUE(try_acquire_named_lock(name));
}

TEST(WinSystem, FoldersLocaleAndProcess) {
  auto exe = current_executable_path();
  ASSERT_TRUE(exe);
  EXPECT_EQ(exe->extension(), L".exe");
  EXPECT_TRUE(fs::exists(*exe));
  EXPECT_TRUE(user_locale_name().has_value());
  for (auto folder : {KnownFolder::AppData, KnownFolder::LocalAppData, KnownFolder::ProgramFiles}) {
    auto path = known_folder(folder);
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_TRUE(path->is_absolute());
  }
  ::SetEnvironmentVariableW(L"APPDATA", L"C:\\elsewhere");
  EXPECT_EQ(known_folder(KnownFolder::AppData).value(), fs::path(L"C:\\elsewhere"));
  EXPECT_EQ(get_env("APPDATA"), "C:\\elsewhere");
  EXPECT_EQ(wait_for_process_exit(0x7ffffff0u, std::chrono::milliseconds(10)), ProcessWait::NotFound);
}


// What an administrator's run makes or starts is never steered by what a user put in
// place. A name planted before the updater writes there (a hard link to a file that is
// not the user's; a symbolic link, which Wine only pretends to make) is replaced or refused,
// never written through; a program in a folder that users can change is not started;
// the work folder's lock is held once.
TEST(WinHardening, NewFilesNeverWriteThroughWhatStandsAtTheName) {
  struct Writer {
    const char* name;
    bool (*write)(const fs::path&);
    bool replaces;  // writes a new file in place of what stood there; else refuses it
  };
  const Writer writers[] = {
      {"write_file", [](const fs::path& p) { return write_file(p, "new", true).has_value(); }, true},
      {"FileWriter",
       [](const fs::path& p) {
         auto writer = FileWriter::create(p);
         return writer && writer->write("new") && writer->close();
       },
       true},
      {"MappedFile",
       [](const fs::path& p) {
         auto mapped = MappedFile::create_write(p, 3);
         if (!mapped) return false;
         std::memcpy(mapped->mutable_data(), "new", 3);
         return mapped->close().has_value();
       },
       true},
      {"open_append_shared",
       [](const fs::path& p) {
         std::FILE* file = open_append_shared(p);
         if (file == nullptr) return false;
         std::fputs("new", file);
         return std::fclose(file) == 0;
       },
       false},
  };
  for (const auto& writer : writers) {
    for (const bool symbolic : {false, true}) {
      SCOPED_TRACE(std::string(writer.name) + (symbolic ? " over a symbolic link" : " over a hard link"));
      TempFolder dir;
      const fs::path victim = dir.path() / L"victim";
      ASSERT_TRUE(write_file(victim, "secret", false));
      const fs::path at = dir.path() / L"updater.log.tmp";
      const bool planted = (symbolic ? ::CreateSymbolicLinkW(at.c_str(), victim.c_str(), 0) != 0
                                     : ::CreateHardLinkW(at.c_str(), victim.c_str(), nullptr) != 0) &&
                           ::GetFileAttributesW(at.c_str()) != INVALID_FILE_ATTRIBUTES;
      if (!planted) continue;  // Wine answers that it made a symbolic link, and makes none
      const bool written = writer.write(at);
      EXPECT_EQ(read_or_empty(victim), "secret");
      EXPECT_EQ(written, writer.replaces);
      if (writer.replaces) {
        EXPECT_EQ(read_or_empty(at), "new");
      }
    }
  }
}

TEST(WinHardening, ProgramsUsersCanChangeAreNotStartedElevated) {
  TempFolder dir;
  const fs::path program = dir.path() / L"quolatalk-updater.exe";
  ASSERT_TRUE(write_file(program, "MZ", false));
  auto checked = admin_only_program(program);
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().message.find("can be changed by a non-administrator"), std::string::npos)
      << checked.error().message;
  EXPECT_FALSE(admin_only_program(dir.path() / L"absent.exe"));
}

TEST(WinHardening, TheWorkFolderIsLockedOnceAndOnlyAsAFolder) {
  TempFolder dir;
  const fs::path work = dir.path() / L".quola-update";
  ASSERT_TRUE(create_dirs(work));
  auto first = try_lock_own_folder(work, dir.path());
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(first->has_value());
  auto second = try_lock_own_folder(work, dir.path());
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_FALSE(second->has_value());
  first->reset();
  auto third = try_lock_own_folder(work, dir.path());
  ASSERT_TRUE(third && third->has_value());

  ASSERT_TRUE(write_file(dir.path() / L"file", "x", false));
  auto not_folder = try_lock_own_folder(dir.path() / L"file", dir.path());
  EXPECT_FALSE(not_folder && not_folder->has_value());
  const fs::path linked = dir.path() / L"linked";
  if (::CreateSymbolicLinkW(linked.c_str(), work.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) != 0 &&
      ::GetFileAttributesW(linked.c_str()) != INVALID_FILE_ATTRIBUTES) {
    auto through_link = try_lock_own_folder(linked, dir.path());
    ASSERT_FALSE(through_link);
    EXPECT_NE(through_link.error().message.find("is not a plain folder"), std::string::npos)
        << through_link.error().message;
  }
}

}  // namespace
}  // namespace upd::platform
