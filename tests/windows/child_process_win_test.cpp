// Child processes, self-replacement and self-deletion, with a real helper program.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "platform/command_line.h"
#include "platform/files.h"
#include "platform/known_folders.h"

namespace upd::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kDriver = UPD_WIN_TEST_DRIVER_EXE;

std::string hex_lines(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& arg : args) {
    for (unsigned char c : arg) out += fmt::format("{:02x}", c);
    out += '\n';
  }
  return out;
}

class ChildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_dir() / (L"upd-child-" + std::to_wstring(::GetCurrentProcessId()));
    ASSERT_TRUE(remove_tree(dir_));
    ASSERT_TRUE(create_dirs(dir_));
  }
  void TearDown() override { (void)remove_tree(dir_); }

  // A copy of the driver that the test may replace or delete.
  fs::path copy_driver(const std::wstring& name) {
    const fs::path copy = dir_ / name;
    EXPECT_TRUE(fs::copy_file(kDriver, copy));
    return copy;
  }

  fs::path dir_;
};

// The system's own splitting (CommandLineToArgvW in the child) gives back every
// argument exactly as it was quoted, including the awkward ones.
TEST_F(ChildTest, ArgumentsArriveExactly) {
  std::vector<std::string> args = {"plain", "", "with space", "trailing\\", "with space\\", "q\"uote",
                                   "\\\\\"", "tab\tx", "--target", "C:\\\xd0\xba\xd0\xb2 \xe2\x9c\x93\\"};
  std::mt19937 random(7);
  const std::string alphabet = "a \\\"";
  for (int i = 0; i < 20; ++i) {
    std::string arg;
    for (std::size_t n = random() % 7; n > 0; --n) arg += alphabet[random() % alphabet.size()];
    args.push_back(arg);
  }
  std::vector<std::string> with_mode = {"args"};
  with_mode.insert(with_mode.end(), args.begin(), args.end());
  auto run = run_captured(kDriver, with_mode, 20s, 20ms);
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->out, hex_lines(args));
}

TEST_F(ChildTest, ExitCodesTimeoutsAndStartFailures) {
  auto exited = run_captured(kDriver, {"exit", "12"}, 20s, 20ms);
  ASSERT_TRUE(exited);
  EXPECT_EQ(exited->exit_code, 12);
  EXPECT_FALSE(exited->timed_out);

  auto slow = run_captured(kDriver, {"sleep"}, 300ms, 20ms);
  ASSERT_TRUE(slow);
  EXPECT_TRUE(slow->timed_out);

  auto missing = run_captured(dir_ / L"absent.exe", {}, 1s, 20ms);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_code, 2);
  EXPECT_FALSE(spawn_detached(dir_ / L"absent.exe", {}));
}

// The running executable is replaced while it runs; the old image moves aside.
TEST_F(ChildTest, ReplacesTheRunningExecutable) {
  const fs::path app = copy_driver(L"app.exe");
  ASSERT_TRUE(write_file(dir_ / L"next.exe", "the next program", false));
  auto run = run_captured(app, {"replace", path_text(dir_ / L"next.exe")}, 20s, 20ms);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out, "replaced\n");
  EXPECT_EQ(read_file(app).value_or(""), "the next program");
  EXPECT_FALSE(entry_exists(dir_ / L"app.exe.new"));
}

// The file is gone from its installation folder at once, which the uninstaller can
// then remove; it waits in the folder above (same volume) until a helper deletes it
// once the process has ended.
TEST_F(ChildTest, DeletesItsOwnExecutableAfterExit) {
  ASSERT_TRUE(create_dirs(dir_ / L"install"));
  const fs::path app = dir_ / L"install" / L"uninstall.exe";
  ASSERT_TRUE(fs::copy_file(kDriver, app));
  auto run = run_captured(app, {"delete"}, 20s, 20ms);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_FALSE(entry_exists(app));
  EXPECT_TRUE(remove_dir_if_empty(dir_ / L"install"));
  EXPECT_FALSE(entry_exists(dir_ / L"install"));  // empty: nothing was left inside the installation
}

}  // namespace
}  // namespace upd::platform
