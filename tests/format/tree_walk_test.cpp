/*
 * Tests walk_tree, which lists the regular files below a directory as TreeEntry values whose rel
 * is taken against a separate base and whose full path is that base joined with rel. Skip names
 * drop only the walked directory's own entries. Links, pipes and file paths that are not UTF-8
 * stop the walk with an error naming the entry, and a directory that cannot be listed fails with
 * the system's message and code. Each test uses its own TempDir, so no state carries from one test
 * to the next.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "format/tree_walk.h"
#include "tests/support/temp_dir.h"

namespace upd::format {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_text;

// Sorts the relative paths so the comparisons hold in whatever order the walk yields entries.
std::vector<std::string> sorted_rels(const std::vector<TreeEntry>& entries) {
  std::vector<std::string> rels;
  for (const TreeEntry& e : entries) rels.push_back(e.rel);
  std::sort(rels.begin(), rels.end());
  return rels;
}

// A nested folder with the skipped name is still walked, and the empty folder a/empty adds no
// entry, so exactly four paths come back.
TEST(WalkTree, ListsRegularFilesAndSkipsTopLevelNamesOnly) {
  TempDir dir;
  write_text(dir / "top.txt", "1");
  write_text(dir / "a/b/deep.bin", "22");
  write_text(dir / "a/.quola-update/kept", "");
  write_text(dir / ".quola-update/staging/x", "skipped");
  write_text(dir / "sp ace/Ünï.txt", "3");
  fs::create_directories(dir / "a/empty");
  std::vector<TreeEntry> out;
  ASSERT_TRUE(walk_tree(dir.path(), dir.path(), {".quola-update"}, out).has_value());
  EXPECT_EQ(sorted_rels(out),
            (std::vector<std::string>{"a/.quola-update/kept", "a/b/deep.bin", "sp ace/Ünï.txt", "top.txt"}));
  // full must be exactly the base joined with rel; here the base is the walked directory itself.
  for (const TreeEntry& e : out) EXPECT_EQ(e.full, dir.path() / fs::path(e.rel)) << e.rel;
}

TEST(WalkTree, RelativeToABaseAboveTheDirectory) {
  TempDir dir;
  write_text(dir / "sub/inner/f", "");
  write_text(dir / "sub/skip", "");
  std::vector<TreeEntry> out;
  // Walking dir/sub with dir as the base keeps the sub/ prefix in rel, and the skip name matches
  // sub/skip, an entry of the walked directory rather than of the base.
  ASSERT_TRUE(walk_tree(dir / "sub", dir.path(), {"skip"}, out).has_value());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].rel, "sub/inner/f");
}

TEST(WalkTree, EmptyBaseGivesNothing) {
  TempDir dir;
  std::vector<TreeEntry> out;
  ASSERT_TRUE(walk_tree(dir.path(), dir.path(), {}, out).has_value());
  EXPECT_TRUE(out.empty());
}

// Each case builds one offending entry in a fresh directory and expects the error to be the case's
// prefix followed by the full path that make returned.
TEST(WalkTree, RefusesWhatItCannotCompare) {
  struct Case {
    const char* what;
    std::function<fs::path(const fs::path&)> make;  // returns the entry the error names
    const char* prefix;
  };
  const Case cases[] = {
      {"link to a file",
       [](const fs::path& root) {
         write_text(root / "target", "t");
         fs::create_directories(root / "d");
         fs::create_symlink(root / "target", root / "d/link");
         return root / "d/link";
       },
       "unsupported entry type: "},
      {"link to a directory",
       [](const fs::path& root) {
         fs::create_directories(root / "d");
         fs::create_directory_symlink(root / "d", root / "d/loop");
         return root / "d/loop";
       },
       "unsupported entry type: "},
      {"dangling link",
       [](const fs::path& root) {
         fs::create_directories(root / "d");
         fs::create_symlink(root / "missing", root / "d/dangling");
         return root / "d/dangling";
       },
       "unsupported entry type: "},
      {"pipe",
       [](const fs::path& root) {
         fs::create_directories(root / "d");
         // A failed mkfifo is reported here, but the case still runs and then fails on the walk's
         // result.
         EXPECT_EQ(::mkfifo((root / "d/pipe").c_str(), 0600), 0);
         return root / "d/pipe";
       },
       "unsupported entry type: "},
      {"file name that is not UTF-8",
       [](const fs::path& root) {
         write_text(root / "d" / "bad\xFF.txt", "");
         return root / "d" / "bad\xFF.txt";
       },
       "non-utf8 path "},
      {"file below a directory whose name is not UTF-8",
       [](const fs::path& root) {
         // The error names the file below, not the folder with the bad name, so the expected path
         // ends at f.
         write_text(root / "d" / "dir\xC0\xAF" / "f", "");
         return root / "d" / "dir\xC0\xAF" / "f";
       },
       "non-utf8 path "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path culprit = c.make(dir.path());
    std::vector<TreeEntry> out;
    const auto result = walk_tree(dir.path(), dir.path(), {}, out);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, c.prefix + culprit.string());
  }
}

// A non-UTF-8 folder with no file below yields no entry and so no error.
TEST(WalkTree, NonUtf8NameWithNoFileBelowIsHarmless) {
  TempDir dir;
  fs::create_directories(dir / "empty\xFF");
  write_text(dir / "ok", "");
  std::vector<TreeEntry> out;
  ASSERT_TRUE(walk_tree(dir.path(), dir.path(), {}, out).has_value());
  EXPECT_EQ(sorted_rels(out), std::vector<std::string>{"ok"});
}

TEST(WalkTree, ListingFailures) {
  TempDir dir;
  std::vector<TreeEntry> out;
  const auto missing = walk_tree(dir / "absent", dir.path(), {}, out);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "read dir " + (dir / "absent").string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(missing.error().os_code, 2);

  write_text(dir / "file", "");
  const auto not_dir = walk_tree(dir / "file", dir.path(), {}, out);
  ASSERT_FALSE(not_dir.has_value());
  EXPECT_EQ(not_dir.error().message, "read dir " + (dir / "file").string() + ": Not a directory (os error 20)");
  // Neither failed walk adds anything to out, so a caller reusing the vector gets no partial
  // listing.
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace upd::format
