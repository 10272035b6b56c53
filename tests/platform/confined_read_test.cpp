/*
 * Tests split_confined_path and read_file_beneath. The first must accept only names made of plain
 * components joined by single slashes, and return those components. The second must give content
 * only for a regular file reached beneath the root without links or escaping names. Every other
 * name yields a successful but empty result, never an error.
 */
#include "platform/confined_read.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace upd::platform {
namespace {

namespace fs = std::filesystem;
using Parts = std::vector<std::string>;

// One rule on every system: a name that is another place, or a stream, on any of them
// is refused.
TEST(ConfinedRead, SplitsOnSlashesAndRefusesNamesThatLeadElsewhere) {
  struct Case {
    std::string_view relative;
    std::optional<Parts> parts;
  };
  // Refused forms, in order: empty, absolute, an empty component, a trailing slash, "." and ".."
  // components, backslashes, and colons (both drive forms and streams). The last case is a NUL
  // byte embedded through a three-byte string_view.
  const Case cases[] = {
      {"a", Parts{"a"}},
      {"stable/feed-win32-x64.json", Parts{"stable", "feed-win32-x64.json"}},
      {"chunks/ab/ab12.zst", Parts{"chunks", "ab", "ab12.zst"}},
      {"", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"a//b", std::nullopt},
      {"a/", std::nullopt},
      {"./a", std::nullopt},
      {"a/../b", std::nullopt},
      {"..", std::nullopt},
      {"a\\b", std::nullopt},
      {"..\\b", std::nullopt},
      {"c:x", std::nullopt},
      {"file.txt:stream", std::nullopt},
      {std::string_view("a\0b", 3), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.relative));
    EXPECT_EQ(split_confined_path(c.relative), c.parts);
  }
}

TEST(ConfinedRead, ReadsOnlyPlainFilesBeneathTheRoot) {
  test::TempDir dir;
  const fs::path root = dir / "root";
  fs::create_directories(root / "sub");
  auto write = [](const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; };
  write(root / "sub/file.txt", "inside");
  write(dir / "secret.txt", "outside");
  // On systems that allow a colon in a file name, this file really exists on disk. The read below
  // must still refuse its name rather than find it.
  write(root / "a:b", "a stream's name elsewhere");
  fs::create_symlink(dir / "secret.txt", root / "link.txt");
  fs::create_directory_symlink(dir.path(), root / "up");

  auto inside = read_file_beneath(root, "sub/file.txt");
  ASSERT_TRUE(inside) << inside.error().message;
  EXPECT_EQ(*inside, "inside");
  // The cases are absent files and a directory, plus a file symlink and a directory symlink, both
  // pointing outside the root. Then come ".." and the colon name. Each must give a successful
  // result holding nullopt. ASSERT_TRUE on the result is there because none of these counts as an
  // error.
  for (const char* absent : {"sub", "missing.txt", "sub/missing.txt", "link.txt", "up/secret.txt",
                             "../secret.txt", "a:b"}) {
    SCOPED_TRACE(absent);
    auto read = read_file_beneath(root, absent);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, std::nullopt);
  }
}

}  // namespace
}  // namespace upd::platform
