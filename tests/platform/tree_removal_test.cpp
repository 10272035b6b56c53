#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace upd::platform {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

bool gone_within_seconds(const fs::path& path, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (fs::exists(fs::symlink_status(path)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return !fs::exists(fs::symlink_status(path));
}

// Both removals take links away as entries and leave what they point to.
TEST(TreeRemoval, RemovesLinksNeverWhatTheyPointTo) {
  struct Case {
    const char* name;
    Result<void> (*remove)(const fs::path&);
  };
  for (const Case c : {Case{"at once", remove_tree}, Case{"in the background", remove_tree_in_background}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    write_text(dir / "outside/keep.txt", "kept");
    const fs::path tree = dir / "tree";
    write_text(tree / "a.txt", "a");
    write_text(tree / "sub/deeper/b.bin", "b");
    fs::create_directory_symlink(dir / "outside", tree / "sub/folder-link");
    fs::create_symlink(dir / "outside/keep.txt", tree / "file-link");
    fs::create_symlink(dir / "nowhere", tree / "dangling");

    ASSERT_TRUE(c.remove(tree));
    EXPECT_TRUE(gone_within_seconds(tree, 10));
    EXPECT_EQ(read_text(dir / "outside/keep.txt"), "kept");
    EXPECT_TRUE(c.remove(dir / "absent"));
  }
}

// A removal at once of a tree that a background removal is emptying at the same
// time finishes without an error for the entries that vanish under it.
TEST(TreeRemoval, TwoRemovalsOfOneTreeBothSucceed) {
  test::TempDir dir;
  const fs::path tree = dir / "tree";
  for (int folder = 0; folder < 40; ++folder)
    for (int file = 0; file < 50; ++file)
      write_text(tree / std::to_string(folder) / std::to_string(file), "some bytes");
  ASSERT_TRUE(remove_tree_in_background(tree));
  auto removed = remove_tree(tree);
  EXPECT_TRUE(removed) << removed.error().message;
  EXPECT_FALSE(fs::exists(tree));
}

}  // namespace
}  // namespace upd::platform
