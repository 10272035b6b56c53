#include "platform/self_delete.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace upd::platform {
namespace {

namespace fs = std::filesystem;

TEST(SelfDelete, TheProgramRunsOnAndItsFileIsGoneAfterItEnds) {
  test::TempDir dir;
  const fs::path program = dir / "install/quolatalk-updater.exe";
  test::write_text(dir / "install/neighbour.txt", "stays");
  fs::copy_file(UPD_SELF_DELETE_DRIVER_EXE, program);
  fs::permissions(program, fs::perms::owner_all);

  const auto run = test::run_program(program, {});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "deletion arranged\n");
  // Where deleting the image has to wait for the process, a helper may finish a little later.
  for (int i = 0; i < 500 && fs::exists(program); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(program));
  // Nothing is left beside it (no renamed copy) and nothing else is touched.
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(dir / "install")) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"neighbour.txt"});
  EXPECT_EQ(test::read_text(dir / "install/neighbour.txt"), "stays");
}

TEST(SelfDelete, AnAbsentFileIsNoErrorAndAnUnreachableOneIs) {
  test::TempDir dir;
  EXPECT_TRUE(delete_executable_after_exit(dir / "absent.exe"));
  test::write_text(dir / "file", "x");
  auto unreachable = delete_executable_after_exit(dir / "file/program.exe");
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().message, "Not a directory (os error 20)");
  EXPECT_EQ(test::read_text(dir / "file"), "x");
}

}  // namespace
}  // namespace upd::platform
