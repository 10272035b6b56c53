#include "platform/instance_lock.h"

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

TEST(NamedLock, LivesInTheRuntimeFolderOrElseTheTemporaryFolder) {
  test::TempDir dir;
  fs::create_directories(dir / "run");
  fs::create_directories(dir / "tmp");
  test::write_text(dir / "file", "x");
  const std::string temp_form = std::string(kName) + "-" + std::to_string(::getuid()) + ".lock";
  struct Case {
    const char* name;
    std::optional<std::string> runtime;
    fs::path lock_file;
  } cases[] = {
      {"runtime folder", (dir / "run").string(), dir / "run" / (std::string(kName) + ".lock")},
      {"runtime variable unset", std::nullopt, dir / "tmp" / temp_form},
      {"runtime folder missing", (dir / "gone").string(), dir / "tmp" / temp_form},
      {"runtime variable names a file", (dir / "file").string(), dir / "tmp" / temp_form},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedEnv env;
    env.set("TMPDIR", (dir / "tmp").string());
    env.set("XDG_RUNTIME_DIR", c.runtime);
    {
      auto held = try_acquire_named_lock(kName);
      ASSERT_TRUE(held);
      EXPECT_TRUE(fs::exists(c.lock_file));
      EXPECT_FALSE(try_acquire_named_lock(kName)) << "a second holder while the first holds it";
    }
    EXPECT_TRUE(try_acquire_named_lock(kName)) << "free again once released";
  }
}

TEST(NamedLock, ALockThatCannotBeCreatedIsNotAcquired) {
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", std::nullopt);
  env.set("TMPDIR", (dir / "missing").string());
  EXPECT_FALSE(try_acquire_named_lock(kName));
}

}  // namespace
}  // namespace upd::platform
