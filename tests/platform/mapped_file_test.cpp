// Read mappings of files that another process may change, cut short or replace with
// something that is not a file.
#include "platform/mapped_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/release_fixture.h"
#include "tests/support/temp_dir.h"

namespace upd::platform {
namespace {

namespace fs = std::filesystem;

// A copy's mapping keeps every byte the file had when it was mapped: the file cut
// short (which faults a mapping of the file itself) or rewritten changes nothing, and
// the copy leaves no file behind in the scratch folder.
TEST(MappedFileCopy, KeepsItsBytesWhenTheFileIsCutShortOrRewritten) {
  test::TempDir dir;
  const std::string bytes = test::seeded_bytes(3 * 1024 * 1024 + 17, 5);
  test::write_text(dir / "file.bin", bytes);
  fs::create_directories(dir / "scratch");
  auto mapped = MappedFile::open_read_copy(dir / "file.bin", dir / "scratch");
  ASSERT_TRUE(mapped) << mapped.error().message;
  EXPECT_TRUE(fs::is_empty(dir / "scratch"));

  fs::resize_file(dir / "file.bin", 100);
  ASSERT_EQ(mapped->size(), bytes.size());
  EXPECT_EQ(std::string(mapped->data(), mapped->size()), bytes);
  test::write_text(dir / "file.bin", std::string(bytes.size(), 'x'));
  EXPECT_EQ(std::string(mapped->data(), mapped->size()), bytes);

  test::write_text(dir / "empty.bin", "");
  auto empty = MappedFile::open_read_copy(dir / "empty.bin", dir / "scratch");
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(empty->size(), 0u);
}

// Only a regular file maps, by either call: a pipe is refused at once instead of
// waiting for a writer, and a link is not followed.
TEST(MappedFileCopy, RefusesPipesLinksAndFoldersWithoutWaiting) {
  test::TempDir dir;
  test::write_text(dir / "target.bin", "bytes");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  fs::create_symlink(dir / "target.bin", dir / "link");
  fs::create_directories(dir / "folder");
  struct Case {
    const char* name;
    const char* error;
  } cases[] = {{"pipe", "No such device or address"},
               {"link", "Too many levels of symbolic links"},
               {"folder", "Is a directory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto copy = MappedFile::open_read_copy(dir / c.name, dir.path());
    ASSERT_FALSE(copy);
    EXPECT_NE(copy.error().message.find(c.error), std::string::npos) << copy.error().message;
    auto direct = MappedFile::open_read(dir / c.name);
    ASSERT_FALSE(direct);
    EXPECT_NE(direct.error().message.find(c.error), std::string::npos) << direct.error().message;
  }
}

}  // namespace
}  // namespace upd::platform
