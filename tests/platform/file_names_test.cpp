#include "platform/file_names.h"

#include <set>

#include <gtest/gtest.h>

namespace upd::platform {
namespace {

// On POSIX only ASCII letters fold; Windows folds like its file system (tested in the
// Windows suite).
TEST(FileNames, FoldAsciiCaseOnly) {
  EXPECT_EQ(compare_file_names("Dir/App.EXE", "dir/app.exe"), 0);
  EXPECT_NE(compare_file_names("\xc3\x89.txt", "\xc3\xa9.txt"), 0);  // "É" and "é"
  EXPECT_LT(compare_file_names("a", "B"), 0);
  EXPECT_LT(compare_file_names("a", "ab"), 0);
  EXPECT_GT(compare_file_names("b/", "B"), 0);
  std::set<std::string, FileNameLess> names = {"README.txt", "readme.TXT", "z"};
  EXPECT_EQ(names.size(), 2u);
}

}  // namespace
}  // namespace upd::platform
