// Which installation an updater manages when it is started without --target, seen
// from a real executable copied into (or next to) an installation.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/release_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "updater/base/config.h"

namespace upd::test {
namespace {

namespace fs = std::filesystem;

class LocateInstallTest : public ::testing::Test {
 protected:
  // Copies the driver into `dir` and runs it there.
  ProgramRun locate_from(const fs::path& dir, const std::vector<std::string>& args = {}) {
    fs::create_directories(dir);
    const fs::path copy = dir / "quolatalk-updater.exe";
    fs::copy_file(UPD_LOCATE_DRIVER_EXE, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all);
    return run_program(copy, args, private_user_dirs(dir_.path()));
  }

  TempDir dir_;
  const fs::path per_user_ = dir_ / "local/Programs/quolaTalk";
  const fs::path configured_ = dir_ / "configured";
};

TEST_F(LocateInstallTest, AnUpdaterInsideAnInstallationManagesThatInstallation) {
  // Elsewhere: an installation in the default per-user folder and one the
  // configuration names, both of which discovery would otherwise pick.
  make_tree(per_user_, {{"quolatalk.exe", "x"}});
  make_tree(configured_, {{"quolatalk.exe", "x"}});
  engine::Config config;
  config.install_dir = configured_;
  ASSERT_TRUE(engine::save_config(dir_ / "appdata/quolaTalk/updater/config.json", config));

  // Its own folder wins, even over --target, and is not tested for a source tree.
  const fs::path own = dir_ / "own";
  make_tree(own, {{"quolatalk.exe", "x"}, {".gitignore", "_is_development_1e71af22_507d_\n"}});
  auto inside = locate_from(own, {per_user_.string()});
  EXPECT_EQ(inside.exit_code, 0) << inside.err;
  EXPECT_EQ(inside.out, own.string() + "\n");

  // A copy in a folder without quolatalk.exe falls back to discovery.
  const fs::path downloads = dir_ / "downloads";
  EXPECT_EQ(locate_from(downloads).out, configured_.string() + "\n");
  EXPECT_EQ(locate_from(downloads, {per_user_.string()}).out, per_user_.string() + "\n");
  fs::remove_all(configured_);
  EXPECT_EQ(locate_from(downloads).out, per_user_.string() + "\n");
  fs::remove_all(per_user_);
  EXPECT_EQ(locate_from(downloads).out, "nothing\n");
  EXPECT_EQ(locate_from(downloads, {(dir_ / "nowhere").string()}).out, "nothing\n");
}

}  // namespace
}  // namespace upd::test
