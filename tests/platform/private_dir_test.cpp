#include "platform/private_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace upd::platform {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(PrivateDir, IsMadeFreshAndForTheOwnerOnly) {
  test::TempDir dir;
  test::write_text(dir / "elsewhere/keep", "k");
  const fs::path private_dir = dir / "work";
  ASSERT_TRUE(create_fresh_private_dir(private_dir));
  EXPECT_EQ(mode_of(private_dir), 0700u);

  // An earlier run's leftover, with a planted link, is replaced by an empty folder.
  test::write_text(private_dir / "program", "stale");
  fs::create_directory_symlink(dir / "elsewhere", private_dir / "link");
  ASSERT_TRUE(create_fresh_private_dir(private_dir));
  EXPECT_TRUE(fs::is_empty(private_dir));
  EXPECT_EQ(mode_of(private_dir), 0700u);

  // A link of ours at the path goes, not what it points to.
  fs::remove(private_dir);
  fs::create_directory_symlink(dir / "elsewhere", private_dir);
  ASSERT_TRUE(create_fresh_private_dir(private_dir));
  EXPECT_FALSE(fs::is_symlink(private_dir));
  EXPECT_EQ(test::read_text(dir / "elsewhere/keep"), "k");

  auto no_parent = create_fresh_private_dir(dir / "missing/work");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().message, "No such file or directory (os error 2)");
}

// Another user's folder at the path (planted to swap files in it) is left alone and
// refused. Giving a folder away needs root.
TEST(PrivateDir, AnotherUsersFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  test::TempDir dir;
  const fs::path planted = dir / "work";
  test::write_text(planted / "program", "theirs");
  ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
  auto made = create_fresh_private_dir(planted);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message, "File exists (os error 17)");
  EXPECT_EQ(test::read_text(planted / "program"), "theirs");
}

}  // namespace
}  // namespace upd::platform
