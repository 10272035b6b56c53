#include "updater/pipeline/plan.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "format/local_chunker.h"
#include "tests/support/release_fixture.h"
#include "tests/support/temp_dir.h"

namespace upd::engine {
namespace {

using test::seeded_bytes;
using test::TempDir;
using test::write_text;

class PlanTest : public ::testing::Test {
 protected:
  // The manifest entry the publisher would write for `content`.
  format::FileEntry entry_of(const std::string& rel, const std::string& content) {
    const auto scratch = dir_ / "scratch" / std::to_string(++scratch_count_);
    write_text(scratch, content);
    auto cut = format::chunk_local_file(scratch);
    EXPECT_TRUE(cut);
    format::FileEntry entry{rel, cut->size, cut->blake3, 0644, {}};
    for (const auto& c : cut->chunks) entry.chunks.push_back({c.hash, c.offset, c.size, c.size / 2 + 1});
    return entry;
  }

  TempDir dir_;
  std::filesystem::path install_ = dir_ / "install";
  int scratch_count_ = 0;
};

TEST_F(PlanTest, TrustsTheInstalledManifestWithoutReadingAndReadsEverythingElse) {
  const std::string a = seeded_bytes(600000, 1), b = seeded_bytes(2'000'000, 2);
  format::Manifest installed;
  installed.files = {entry_of("a.bin", a), entry_of("b.bin", b), entry_of("zz-old.txt", "old"),
                     entry_of("old/first.txt", "x")};
  write_text(install_ / "a.bin", a);
  write_text(install_ / "b.bin", b.substr(0, b.size() - 1));  // same hash in the manifest, other length on disk
  ::chmod((install_ / "a.bin").c_str(), 0);                   // trusted files are never opened

  std::string b2 = b;
  b2.replace(1'500'000, 10, "0123456789");
  std::vector<format::FileEntry> target = {entry_of("a.bin", a), entry_of("b.bin", b2), entry_of("c.txt", "new"),
                                           entry_of("copy/a.bin", a)};
  auto plan = plan_update(target, install_, &installed, nullptr);
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->files, 4u);
  ASSERT_EQ(plan->changed.size(), 3u);
  EXPECT_EQ(plan->changed[0].path, "b.bin");
  EXPECT_EQ(plan->changed[1].path, "c.txt");
  EXPECT_EQ(plan->changed[2].path, "copy/a.bin");
  EXPECT_EQ(plan->reuse_file, target[0].chunks.size());
  EXPECT_EQ(plan->stale, (std::vector<std::string>{"old/first.txt", "zz-old.txt"}));
  // b.bin's unedited chunks come from the file on disk; the rest is downloaded.
  EXPECT_GT(plan->reuse_local, 0u);
  EXPECT_EQ(plan->reuse_local + plan->download_count,
            target[1].chunks.size() + target[2].chunks.size() + target[3].chunks.size());
  for (const auto& chunk : plan->download) EXPECT_FALSE(plan->local_sources.count(chunk.hash));
  for (const auto& chunk : target[1].chunks) {
    if (plan->local_sources.count(chunk.hash)) {
      EXPECT_EQ(plan->local_sources.at(chunk.hash).path, install_ / "b.bin");
    }
  }
  // The copy of the trusted a.bin is built from a.bin, at the offsets its manifest entry gives.
  for (const auto& chunk : target[3].chunks)
    EXPECT_EQ(plan->local_sources.at(chunk.hash), (LocalSource{install_ / "a.bin", chunk.offset, chunk.size}));
}

TEST_F(PlanTest, WithoutInstalledManifestAFileWithTheRightContentIsUnchanged) {
  const std::string a = seeded_bytes(300000, 3);
  write_text(install_ / "a.bin", a);
  auto plan = plan_update({entry_of("a.bin", a)}, install_, nullptr, nullptr);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->changed.empty());
  EXPECT_TRUE(plan->download.empty());
  EXPECT_TRUE(plan->stale.empty());
  EXPECT_EQ(plan_summary(*plan), "plan: 1 files (0 changed); chunks reuse-file 1, reuse-local 0, cached 0, download 0 (0.0 MB)");
}

// Entries that are not regular files reached through plain folders are never opened:
// each makes its file changed, and none becomes a local source, however right the
// bytes behind it. (A named pipe opened for reading would block for ever.)
TEST_F(PlanTest, LinksAndPipesAreForeignAndNeverRead) {
  const std::string content = "the right bytes";
  write_text(dir_ / "outside/file.txt", content);
  write_text(dir_ / "outside/lib/a.so", content);
  std::filesystem::create_directories(install_);
  std::filesystem::create_symlink(dir_ / "outside/file.txt", install_ / "link.txt");
  std::filesystem::create_directory_symlink(dir_ / "outside/lib", install_ / "lib");
  ASSERT_EQ(::mkfifo((install_ / "pipe").c_str(), 0644), 0);
  write_text(install_ / "plain.txt", content);
  const std::vector<format::FileEntry> target = {entry_of("link.txt", content), entry_of("lib/a.so", content),
                                                 entry_of("pipe", content), entry_of("plain.txt", content)};
  format::Manifest recorded;  // an installed manifest that vouches for every file
  recorded.files = target;
  const format::Manifest* const installed_cases[] = {nullptr, &recorded};
  for (const format::Manifest* installed : installed_cases) {
    SCOPED_TRACE(installed ? "with installed manifest" : "without");
    auto plan = plan_update(target, install_, installed, nullptr);
    ASSERT_TRUE(plan) << plan.error().message;
    ASSERT_EQ(plan->changed.size(), 3u);
    EXPECT_EQ(plan->changed[0].path, "link.txt");
    EXPECT_EQ(plan->changed[1].path, "lib/a.so");
    EXPECT_EQ(plan->changed[2].path, "pipe");
    ASSERT_EQ(plan->local_sources.size(), 1u);
    EXPECT_EQ(plan->local_sources.begin()->second.path, install_ / "plain.txt");
  }
}

TEST_F(PlanTest, SharedChunksAreDownloadedOnceAndCachedChunksNotAtAll) {
  const std::string shared = seeded_bytes(200000, 4);
  auto one = entry_of("one.bin", shared);
  auto two = entry_of("two.bin", shared);
  auto three = entry_of("three.bin", "three");
  auto store = format::ChunkStore::open(dir_ / "store");
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->put(three.chunks[0].hash, "compressed"));
  std::filesystem::create_directories(install_);
  auto plan = plan_update({one, two, three}, install_, nullptr, &*store);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->changed_count, 3u);
  ASSERT_EQ(plan->download.size(), 1u);
  EXPECT_EQ(plan->download[0].hash, one.chunks[0].hash);
  EXPECT_EQ(plan->download_bytes, one.chunks[0].zsize);
  EXPECT_EQ(plan->cached, 1u);
  EXPECT_EQ(plan_summary(*plan), fmt::format("plan: 3 files (3 changed); chunks reuse-file 0, reuse-local 0, cached 1, "
                                             "download 1 ({:.1f} MB)", one.chunks[0].zsize / 1e6));
}

// On Windows names compare without regard to case: an installed path that equals a
// target path after folding ASCII letters is the target's file and is never stale.
TEST_F(PlanTest, StalePathsNeverNameATargetFile) {
  struct Case {
    std::vector<std::string> installed, target, stale;
  } cases[] = {
      {{"App.dll", "old.txt"}, {"app.dll"}, {"old.txt"}},
      {{"Resources/APP.asar", "resources/old.pak"}, {"resources/app.asar"}, {"resources/old.pak"}},
      {{"a.txt", "A.TXT"}, {"a.txt"}, {}},
      {{"app.dll"}, {"app.dll.bak"}, {"app.dll"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.installed[0]);
    format::Manifest installed;
    for (const auto& path : c.installed) installed.files.push_back(entry_of(path, path));
    std::vector<format::FileEntry> target;
    for (const auto& path : c.target) target.push_back(entry_of(path, "new"));
    std::filesystem::create_directories(install_);
    auto plan = plan_update(target, install_, &installed, nullptr);
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(plan->stale, c.stale);
  }
}

// A directory at a target path: one the installed build explains (only its stale files
// and empty folders below) becomes the new file; anything else there stops planning.
TEST_F(PlanTest, ADirectoryWhereAFileBelongsIsReplacedOnlyWhenTheOldBuildLeftIt) {
  struct Case {
    const char* name;
    std::vector<std::string> files_below;  // in install/x
    std::vector<std::string> installed;    // paths of the installed manifest
    bool plans;
  } cases[] = {
      {"stale files and an empty folder", {"x/sub/z", "x/y"}, {"x/sub/z", "x/y"}, true},
      {"empty", {}, {}, true},
      {"a file the old build did not have", {"x/y", "x/mine.txt"}, {"x/y"}, false},
      {"no installed manifest", {"x/y"}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::remove_tree(install_);
    std::filesystem::create_directories(install_ / "x/empty");
    for (const auto& path : c.files_below) write_text(install_ / path, "old " + path);
    format::Manifest installed;
    for (const auto& path : c.installed) installed.files.push_back(entry_of(path, "old " + path));
    const auto x = entry_of("x", "the new file x");

    auto plan = plan_update({x}, install_, c.installed.empty() ? nullptr : &installed, nullptr);
    if (!c.plans) {
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error().message, fmt::format("open {}: Is a directory (os error 21)", (install_ / "x").string()));
      continue;
    }
    ASSERT_TRUE(plan) << plan.error().message;
    ASSERT_EQ(plan->changed.size(), 1u);
    EXPECT_EQ(plan->changed[0].path, "x");
    EXPECT_TRUE(plan->local_sources.empty());
    EXPECT_EQ(plan->stale, c.installed);
  }
}

}  // namespace
}  // namespace upd::engine
