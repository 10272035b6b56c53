#include "format/atomic_write.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/flush_count.h"
#include "tests/support/temp_dir.h"

namespace upd::format {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

TEST(WriteAtomic, CreatesMissingDirectoriesAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto path = dir / "a/b/installed.json";
  ASSERT_TRUE(write_atomic(path, "{}\n"));
  EXPECT_EQ(read_text(path), "{}\n");
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
}

TEST(WriteAtomic, ReplacesTheWholeContent) {
  TempDir dir;
  const auto path = dir / "config.json";
  write_text(path, std::string(1000, 'x'));
  ASSERT_TRUE(write_atomic(path, "short"));
  EXPECT_EQ(read_text(path), "short");
}

TEST(WriteAtomic, ReportsEachFailingStepAndKeepsTheOldFile) {
  TempDir dir;
  write_text(dir / "blocker", "a file where a directory should be");
  auto blocked = write_atomic(dir / "blocker/x.json", "data");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message.rfind("create dir " + (dir / "blocker").string() + ": ", 0), 0u)
      << blocked.error().message;

  const auto path = dir / "config.json";
  write_text(path, "old");
  std::filesystem::create_directory(path.string() + ".tmp");  // the temporary name cannot be a file
  auto write_failed = write_atomic(path, "new");
  ASSERT_FALSE(write_failed);
  EXPECT_EQ(write_failed.error().message.rfind("write " + path.string() + ".tmp: ", 0), 0u);
  EXPECT_NE(write_failed.error().message.find("(os error 21)"), std::string::npos);
  EXPECT_EQ(read_text(path), "old");
  std::filesystem::remove(path.string() + ".tmp");

  platform::set_fault_hook([](std::string_view op, const std::filesystem::path&) { return op == "rename" ? 5 : 0; });
  auto rename_failed = write_atomic(path, "new");
  platform::set_fault_hook(nullptr);
  ASSERT_FALSE(rename_failed);
  EXPECT_EQ(rename_failed.error().message.rfind("rename " + path.string() + ".tmp -> " + path.string() + ": ", 0), 0u);
  EXPECT_EQ(rename_failed.error().os_code, 5);
  EXPECT_EQ(read_text(path), "old");
  EXPECT_EQ(read_text(path.string() + ".tmp"), "new");  // left in place after a failed rename
}

// In two steps the old content stays under the name, with no flush of the new one
// of its own (the caller's batch makes it durable), until the commit.
TEST(WriteAtomic, StagedContentTakesTheNameOnlyWhenCommitted) {
  TempDir dir;
  const auto path = dir / "state/installed.json";
  ASSERT_TRUE(write_atomic(path, "old"));
  const auto flushes_before = platform::flush_calls();
  ASSERT_TRUE(stage_atomic(path, "new"));
  EXPECT_EQ(platform::flush_calls(), flushes_before);
  EXPECT_EQ(read_text(path), "old");
  EXPECT_EQ(read_text(path.string() + ".tmp"), "new");
  ASSERT_TRUE(commit_atomic(path));
  EXPECT_EQ(read_text(path), "new");
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));

  auto nothing_staged = commit_atomic(dir / "state/other.json");
  ASSERT_FALSE(nothing_staged);
  EXPECT_EQ(nothing_staged.error().message.rfind("rename " + (dir / "state/other.json.tmp").string(), 0), 0u);
}

}  // namespace
}  // namespace upd::format
