#include "updater/self/standalone.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/process.h"
#include "publisher/release.h"
#include "tests/support/release_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_node.h"
#include "tests/updater/log_capture.h"

namespace upd::engine {
namespace {

namespace fs = std::filesystem;

// A channel whose feed names a newer updater, in a node that has lost its chunks:
// the standalone self-update gets as far as building the new updater in its
// temporary folder and then gives up, so the folder can be looked at afterwards.
class StandaloneTempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "tmp");
    env_.set("TMPDIR", (dir_ / "tmp").string());
    releases_.publish("stable", 1, "1.0.0", {{"quolatalk.exe", "app"}, {"quolatalk-updater.exe", "new updater"}},
                      [](publisher::ReleaseOptions& o) { o.updater_version = "0.3.0"; });
    fs::remove_all(dir_ / "node/chunks");
  }
  std::vector<std::string> run() {
    test::LogCapture log;
    NodeSet nodes({node_.base_url()});
    (void)standalone_self_update({nodes, "stable", "win32-x64", {releases_.public_key()}, {}, {}});
    return log.lines();
  }
  fs::path temp() const {
    return dir_ / fmt::format("tmp/quolatalk-updater-self-{}", platform::current_process_id());
  }

  test::TempDir dir_;
  test::ScopedEnv env_;
  test::TestNode node_{dir_ / "node"};
  test::ReleaseFixture releases_{dir_ / "node"};
};

TEST_F(StandaloneTempFolderTest, ALeftoverFolderIsReplacedByAPrivateOne) {
  test::write_text(temp() / "quolatalk-updater.exe", "planted");
  fs::create_directory_symlink(dir_.path(), temp() / "chunks");
  const auto lines = run();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("WARN | standalone self-update failed: ")) << lines.back();
  EXPECT_EQ(lines.back().find("create dir"), std::string::npos) << lines.back();
  struct stat st {};
  ASSERT_EQ(::lstat(temp().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(temp() / "quolatalk-updater.exe"));
  EXPECT_FALSE(fs::is_symlink(temp() / "chunks"));
}

// Someone else's folder at the name: nothing is built in it and nothing is removed.
TEST_F(StandaloneTempFolderTest, AnotherUsersFolderIsNeverUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  test::write_text(temp() / "quolatalk-updater.exe", "planted");
  ASSERT_EQ(::chown(temp().c_str(), 65534, 65534), 0);
  const auto lines = run();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), fmt::format("WARN | standalone self-update failed: create dir {}: File exists (os error 17); "
                                  "continuing to install screen",
                                  temp().string()));
  EXPECT_EQ(test::read_text(temp() / "quolatalk-updater.exe"), "planted");
  for (const auto& request : node_.requests()) EXPECT_FALSE(request.path.starts_with("chunks/")) << request.path;
}

}  // namespace
}  // namespace upd::engine
