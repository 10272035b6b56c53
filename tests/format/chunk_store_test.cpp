#include "format/chunk_store.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "format/blake3_hash.h"
#include "format/chunk_codec.h"
#include "platform/files.h"
#include "platform/system_error.h"
#include "tests/support/temp_dir.h"

namespace upd::format {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string zstd(std::string_view raw) { return compress_chunk(raw, 3).value(); }

std::vector<fs::path> files_below(const fs::path& root) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) out.push_back(fs::relative(entry.path(), root));
  return out;
}

class ChunkStoreTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::set_fault_hook(nullptr); }
  test::TempDir dir_;
  ChunkStore store_ = ChunkStore::open(dir_ / "work/chunks").value();
  const std::string content_ = "chunk content";
  const std::string hash_ = blake3_hex(content_);
};

TEST_F(ChunkStoreTest, StoresUnderTheHashAndReadsBackVerified) {
  EXPECT_FALSE(store_.contains(hash_));
  ASSERT_TRUE(store_.put(hash_, zstd(content_)).has_value());

  EXPECT_EQ(store_.path_of(hash_).value(), dir_ / "work/chunks" / hash_.substr(0, 2) / (hash_ + ".zst"));
  EXPECT_TRUE(store_.contains(hash_));
  EXPECT_EQ(store_.get(hash_).value(), content_);
  EXPECT_EQ(files_below(store_.root()), std::vector<fs::path>{fs::path(hash_.substr(0, 2)) / (hash_ + ".zst")});
}

TEST_F(ChunkStoreTest, PutOfAStoredHashWritesNothing) {
  ASSERT_TRUE(store_.put(hash_, zstd(content_)).has_value());
  const auto path = store_.path_of(hash_).value();
  const std::string first = test::read_text(path);

  ASSERT_TRUE(store_.put(hash_, "different bytes").has_value());
  EXPECT_EQ(test::read_text(path), first);
}

TEST_F(ChunkStoreTest, PutNeverReplacesAChunkFileThatAppearsMeanwhile) {
  // Another writer stores the chunk (here: other bytes) while this put writes its
  // temporary file; the rename must not replace what is already in place.
  const auto path = store_.path_of(hash_).value();
  platform::set_fault_hook([&](std::string_view operation, const fs::path&) {
    if (operation == "write") test::write_text(path, "the other writer's bytes");
    return 0;
  });
  ASSERT_TRUE(store_.put(hash_, zstd(content_)).has_value());
  platform::set_fault_hook(nullptr);
  EXPECT_EQ(test::read_text(path), "the other writer's bytes");
  EXPECT_EQ(files_below(store_.root()), std::vector<fs::path>{fs::path(hash_.substr(0, 2)) / (hash_ + ".zst")});
}

TEST_F(ChunkStoreTest, GetReportsDamagedChunkFiles) {
  const std::string frame = zstd(content_);
  const std::string other = "other content";
  struct Case {
    const char* name;
    std::string file;  // chunk file content; empty: no file
    std::string message;
    bool link = false;  // the chunk file is a link to a file with that content
  } cases[] = {
      {"missing", "",
       fmt::format("read chunk {}: {}", platform::path_text(store_.path_of(hash_).value()), platform::os_error_text(2))},
      {"last byte cut off", frame.substr(0, frame.size() - 1), fmt::format("zstd decode chunk {}: incomplete frame", hash_)},
      {"other content", zstd(other),
       fmt::format("chunk {}: content hash mismatch (got {}) — store corrupted", hash_, blake3_hex(other))},
      {"expands past 4 MiB", zstd(std::string(kMaxChunkSize + 1, 'z')),
       fmt::format("zstd decode chunk {}: decompressed size exceeds 4194304 bytes", hash_)},
      {"a link to the right bytes", frame,
       fmt::format("read chunk {}: {}", platform::path_text(store_.path_of(hash_).value()),
                   platform::os_error_text(ELOOP)),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = store_.path_of(hash_).value();
    ASSERT_TRUE(platform::remove_file(path).has_value());
    if (c.link) {
      test::write_text(dir_ / "elsewhere.zst", c.file);
      fs::create_symlink(dir_ / "elsewhere.zst", path);
    } else if (!c.file.empty()) {
      test::write_text(path, c.file);
    }
    auto got = store_.get(hash_);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, c.message);
    if (!c.file.empty()) {
      EXPECT_EQ(test::read_text(path), c.file);  // left as it was
    }
  }
}

TEST_F(ChunkStoreTest, TextsThatAreNotHashesFailWithoutTouchingTheDisk) {
  const std::string upper = "ABCDEF" + hash_.substr(6);
  for (const std::string& bad : {std::string(), std::string("a"), hash_.substr(0, 63), hash_ + "0", upper,
                                std::string("../") + hash_.substr(3), hash_.substr(0, 62) + "/x"}) {
    SCOPED_TRACE(bad);
    const std::string message = fmt::format("invalid chunk hash \"{}\"", bad);
    EXPECT_EQ(store_.path_of(bad).error().message, message);
    EXPECT_FALSE(store_.contains(bad));
    EXPECT_EQ(store_.put(bad, zstd(content_)).error().message, message);
    EXPECT_EQ(store_.get(bad).error().message, message);
  }
  EXPECT_TRUE(files_below(dir_.path()).empty());
}

TEST_F(ChunkStoreTest, LeftoverTemporaryFileIsNotAChunk) {
  const auto path = store_.path_of(hash_).value();
  test::write_text(path.parent_path() / (hash_ + ".zst.tmp"), "half a chun");
  EXPECT_FALSE(store_.contains(hash_));
  ASSERT_TRUE(store_.put(hash_, zstd(content_)).has_value());
  EXPECT_EQ(store_.get(hash_).value(), content_);
}

TEST_F(ChunkStoreTest, RemovesLeftoverTemporaryFilesAndTheirEmptyFolders) {
  ASSERT_TRUE(store_.put(hash_, zstd(content_)).has_value());
  const std::string other = blake3_hex("other");
  const fs::path chunk = fs::path(hash_.substr(0, 2)) / (hash_ + ".zst");
  const fs::path other_dir = store_.root() / other.substr(0, 2);
  ASSERT_NE(hash_.substr(0, 2), other.substr(0, 2));
  test::write_text(store_.root() / chunk.parent_path() / (hash_ + ".1f2e3d4c5b6a7988-3.zst.tmp"), "half");
  test::write_text(other_dir / (other + ".0000000000000001-0.zst.tmp"), "half");
  test::write_text(other_dir / (other + ".zst.tmp"), "half");
  fs::create_directories(store_.root() / "7c");  // left by a put that failed to write
  // Not the store's: kept.
  test::write_text(store_.root() / "notes.zst.tmp", "x");
  test::write_text(store_.root() / "keep/a.zst.tmp", "x");

  ASSERT_TRUE(store_.remove_temporary_files().has_value());
  EXPECT_THAT(files_below(store_.root()),
              ::testing::UnorderedElementsAre(chunk, fs::path("notes.zst.tmp"), fs::path("keep/a.zst.tmp")));
  EXPECT_FALSE(fs::exists(other_dir));
  EXPECT_FALSE(fs::exists(store_.root() / "7c"));
  EXPECT_EQ(store_.get(hash_).value(), content_);

  ASSERT_TRUE(platform::remove_tree(store_.root()).has_value());
  EXPECT_EQ(store_.remove_temporary_files().error().message,
            fmt::format("read dir {}: {}", platform::path_text(store_.root()), platform::os_error_text(2)));
}

TEST_F(ChunkStoreTest, FailedPutLeavesNoFileUnderTheChunkName) {
  const auto path = store_.path_of(hash_).value();
  const std::string dir = platform::path_text(path.parent_path());
  struct Case {
    const char* operation;
    std::string prefix;
    std::string middle;
  } cases[] = {
      {"create dir", fmt::format("create dir {}: ", dir), ""},
      {"write", fmt::format("write {}/{}.", dir, hash_), ".zst.tmp: "},
      {"rename", fmt::format("rename {}/{}.", dir, hash_), fmt::format(".zst.tmp -> {}: ", platform::path_text(path))},
  };
  // The same through a put batch, whose rename comes at its commit.
  auto store_chunk = [&](bool batched) -> Result<void> {
    if (!batched) return store_.put(hash_, zstd(content_));
    ChunkStore::PutBatch batch(store_);
    UPD_TRY(batch.add(hash_, zstd(content_)));
    return batch.commit();
  };
  for (const bool batched : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{}{}", c.operation, batched ? " in a batch" : ""));
      platform::set_fault_hook([&](std::string_view operation, const fs::path&) {
        return operation == c.operation ? 28 : 0;
      });
      auto put = store_chunk(batched);
      platform::set_fault_hook(nullptr);
      ASSERT_FALSE(put.has_value());
      EXPECT_THAT(put.error().message, StartsWith(c.prefix));
      EXPECT_THAT(put.error().message, HasSubstr(c.middle));
      EXPECT_THAT(put.error().message, EndsWith(platform::os_error_text(28)));
      EXPECT_EQ(put.error().os_code, 28);
      EXPECT_FALSE(store_.contains(hash_));
      EXPECT_TRUE(files_below(store_.root()).empty());  // no temporary file either
    }
}

// A batch's chunks take their names only at its commit; a chunk whose rename fails is
// reported, and the others are still put in place. What the store then holds is what
// stored_hashes lists: chunk files in their own folders, nothing else.
TEST_F(ChunkStoreTest, APutBatchNamesItsChunksAtCommitAndTheStoreListsThem) {
  std::vector<std::string> contents = {"first", "second", "third"}, hashes;
  for (const auto& content : contents) hashes.push_back(blake3_hex(content));
  ASSERT_TRUE(store_.put(hashes[0], zstd(contents[0])));  // stored before: the batch leaves it
  ChunkStore::PutBatch batch(store_);
  for (std::size_t i = 0; i < contents.size(); ++i) ASSERT_TRUE(batch.add(hashes[i], zstd(contents[i])));
  EXPECT_TRUE(store_.contains(hashes[0]));
  EXPECT_FALSE(store_.contains(hashes[1]));
  EXPECT_FALSE(store_.contains(hashes[2]));

  const std::string failing = platform::path_text(store_.path_of(hashes[1]).value().parent_path() / hashes[1]);
  platform::set_fault_hook([&](std::string_view operation, const fs::path& path) {
    return operation == "rename" && platform::path_text(path).starts_with(failing) ? 13 : 0;
  });
  auto committed = batch.commit();
  platform::set_fault_hook(nullptr);
  ASSERT_FALSE(committed);
  EXPECT_THAT(committed.error().message, StartsWith(fmt::format("rename {}.", failing)));
  EXPECT_THAT(committed.error().message, EndsWith(platform::os_error_text(13)));
  EXPECT_FALSE(store_.contains(hashes[1]));
  EXPECT_EQ(store_.get(hashes[2]).value(), contents[2]);

  // Not chunk files of the store: a temporary file, a name that is not a hash, a chunk
  // file in another chunk's folder, a file at the top.
  const fs::path folder = store_.path_of(hashes[0]).value().parent_path();
  test::write_text(folder / (hashes[0] + ".0000000000000001-0.zst.tmp"), "half");
  test::write_text(folder / "notes.zst", "x");
  const std::string other_pair = hashes[2].starts_with("00") ? "01" : "00";
  test::write_text(store_.root() / other_pair / (hashes[2] + ".zst"), "x");
  test::write_text(store_.root() / (hashes[2] + ".zst"), "x");
  EXPECT_THAT(store_.stored_hashes().value(), ::testing::UnorderedElementsAre(hashes[0], hashes[2]));

  ASSERT_TRUE(platform::remove_tree(store_.root()).has_value());
  EXPECT_EQ(store_.stored_hashes().error().message,
            fmt::format("read dir {}: {}", platform::path_text(store_.root()), platform::os_error_text(2)));
}

TEST_F(ChunkStoreTest, OpenReportsTheRoot) {
  test::write_text(dir_ / "file", "x");
  auto opened = ChunkStore::open(dir_ / "file/chunks");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message,
            fmt::format("create chunk store {}: {}", platform::path_text(dir_ / "file/chunks"), platform::os_error_text(20)));
}

TEST_F(ChunkStoreTest, ConcurrentPutsOfTheSameChunkAllSucceed) {
  // Writers that start together on an empty store: each must succeed, and the chunk
  // file must end up whole, never one writer's bytes half-overwritten by another's.
  std::mt19937_64 random(7);
  std::string content(1 << 20, '\0');
  for (auto& c : content) c = static_cast<char>(random());
  const std::string hash = blake3_hex(content);
  const std::string frame = zstd(content);
  for (int round = 0; round < 10; ++round) {
    const auto store = ChunkStore::open(dir_ / fmt::format("round{}", round)).value();
    std::latch start(4);
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([&] {
        start.arrive_and_wait();
        if (!store.put(hash, frame)) ++failures;
      });
    }
    for (auto& w : writers) w.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(test::read_text(store.path_of(hash).value()), frame);
    EXPECT_EQ(files_below(store.root()).size(), 1u);
  }
}

}  // namespace
}  // namespace upd::format
