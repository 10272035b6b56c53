#include "updater/app/entry.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "updater/app/instance_lock.h"
#include "updater/base/log.h"

namespace upd::engine {
namespace {

// The instance lock belongs to the process, not to the mode: a second updater must
// still be refused after the mode has returned, until the process ends. (This test
// process keeps holding it; its lock file lives in a private runtime folder.)
TEST(Entry, TheInstanceLockOutlivesTheMode) {
  test::TempDir dir;
  test::ScopedEnv env;
  std::filesystem::create_directories(dir / "run");
  env.set("XDG_RUNTIME_DIR", (dir / "run").string());
  env.set("APPDATA", (dir / "appdata").string());
  std::optional<bool> free_while_running;
  FrontEnd front_end;
  front_end.run_window = [&](const format::ParsedArgs&) -> Result<int> {
    free_while_running = platform::try_acquire_named_lock(kInstanceLockName).has_value();
    return 7;
  };
  EXPECT_EQ(run_process({}, front_end), 7);
  close_log();
  EXPECT_EQ(free_while_running, false);
  EXPECT_FALSE(platform::try_acquire_named_lock(kInstanceLockName)) << "released when the mode returned";
}

}  // namespace
}  // namespace upd::engine
