/*
 * Checks where try_acquire_named_lock puts its lock file and that a held lock keeps out a second
 * holder until it is released. The lock goes in XDG_RUNTIME_DIR only when that names an existing
 * folder no other user can write. Otherwise it goes in a private folder under TMPDIR, named from
 * the lock name and the effective uid and made with mode 0700. When that name is taken by a link,
 * it goes in LOCALAPPDATA. A link at the lock file is never followed, and a lock that cannot be
 * created is simply not acquired.
 */
#include "platform/instance_lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace upd::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kName = "upd-test-lock";

TEST(NamedLock, LivesInAFolderOnlyThisUserCanWrite) {
  test::TempDir dir;
  fs::create_directories(dir / "run");
  fs::create_directories(dir / "shared-run");
  fs::permissions(dir / "shared-run", fs::perms::all);
  fs::create_directories(dir / "tmp");
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(dir / "data");
  test::write_text(dir / "file", "x");
  const std::string lock_name = std::string(kName) + ".lock";
  // For example, with euid 1000 this is TMPDIR/upd-test-lock-1000, and the lock file inside it is
  // upd-test-lock.lock.
  const fs::path private_temp = dir / "tmp" / (std::string(kName) + "-" + std::to_string(::geteuid()));
  struct Case {
    const char* name;
    std::optional<std::string> runtime;
    bool plant_link;  // a link to another folder where the private temporary folder goes
    fs::path lock_file;
  } cases[] = {
      {"runtime folder", (dir / "run").string(), false, dir / "run" / lock_name},
      {"runtime variable unset", std::nullopt, false, private_temp / lock_name},
      {"runtime folder missing", (dir / "gone").string(), false, private_temp / lock_name},
      {"runtime variable names a file", (dir / "file").string(), false, private_temp / lock_name},
      {"runtime folder others can write", (dir / "shared-run").string(), false, private_temp / lock_name},
      {"temporary name taken by a link", std::nullopt, true, dir / "data" / lock_name},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed before each case so a folder or planted link left by the previous case does not
    // decide where this case's lock goes.
    fs::remove_all(private_temp);
    if (c.plant_link) fs::create_directory_symlink(dir / "elsewhere", private_temp);
    test::ScopedEnv env;
    env.set("TMPDIR", (dir / "tmp").string());
    env.set("LOCALAPPDATA", (dir / "data").string());
    env.set("XDG_RUNTIME_DIR", c.runtime);
    {
      auto held = try_acquire_named_lock(kName);
      ASSERT_TRUE(held);
      EXPECT_TRUE(fs::exists(c.lock_file));
      // A second acquire fails while the first handle is still in scope. Leaving the block drops
      // that handle, which is what frees the lock for the check after it.
      EXPECT_FALSE(try_acquire_named_lock(kName)) << "a second holder while the first holds it";
    }
    EXPECT_TRUE(try_acquire_named_lock(kName)) << "free again once released";
    // For the planted-link case, the lock must land in LOCALAPPDATA rather than in the folder the
    // link points to.
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / lock_name)) << "created through a link";
    // The 0700 mode is checked only where the private folder was made freshly under TMPDIR with no
    // link in the way.
    if (!c.plant_link && !c.runtime) {
      struct stat st {};
      ASSERT_EQ(::lstat(private_temp.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
  }
}

// A lock file planted as a link in the lock's folder is not followed.
TEST(NamedLock, LinkAtTheLockFileIsNotFollowed) {
  test::TempDir dir;
  fs::create_directories(dir / "run");
  fs::create_symlink(dir / "target", dir / "run" / (std::string(kName) + ".lock"));
  test::ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", (dir / "run").string());
  // The link dangles, so following it would create the target. Refusal with no target file shows
  // the open does not follow the link.
  EXPECT_FALSE(try_acquire_named_lock(kName));
  EXPECT_FALSE(fs::exists(dir / "target"));
}

// TMPDIR names a missing folder and LOCALAPPDATA lies under a regular file, so no location can
// hold the lock. The result is a failed acquire, not an error thrown.
TEST(NamedLock, ALockThatCannotBeCreatedIsNotAcquired) {
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", std::nullopt);
  env.set("TMPDIR", (dir / "missing").string());
  test::write_text(dir / "file", "x");
  env.set("LOCALAPPDATA", (dir / "file" / "data").string());
  EXPECT_FALSE(try_acquire_named_lock(kName));
}

}  // namespace
}  // namespace upd::platform
