#include "updater/pipeline/assembly.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "format/blake3_hash.h"
#include "format/node_files.h"
#include "platform/files.h"
#include "tests/support/release_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/log_capture.h"
#include "tests/updater/served_chunks.h"

namespace upd::engine {
namespace {

using test::read_text;
using test::seeded_bytes;
using test::serve_chunk;
using test::write_text;

class AssemblyTest : public ::testing::Test {
 protected:
  std::size_t requests_for(const test::ServedChunk& chunk) const {
    return static_cast<std::size_t>(node_.request_count(format::chunk_path(chunk.ref.hash)));
  }

  std::vector<std::string> staged_names() const {
    std::vector<std::string> names;
    if (fs::exists(tree_))
      for (const auto& entry : fs::recursive_directory_iterator(tree_))
        if (entry.is_regular_file()) names.push_back(entry.path().lexically_relative(tree_).generic_string());
    return names;
  }

  test::TempDir dir_;
  test::TestNode node_{dir_ / "node"};
  NodeSet nodes_{{node_.base_url()}};
  format::ChunkStore store_ = *format::ChunkStore::open(dir_ / "store");
  fs::path tree_ = dir_ / "staging/tree";
};

TEST_F(AssemblyTest, TakesEachChunkFromStoreLocalFileOrNetworkAndAppliesTheMode) {
  const auto in_store = serve_chunk(node_, seeded_bytes(5000, 1));
  const auto on_disk = serve_chunk(node_, seeded_bytes(6000, 2));
  const auto remote = serve_chunk(node_, seeded_bytes(7000, 3));
  ASSERT_TRUE(store_.put(in_store.ref.hash, in_store.compressed));
  write_text(dir_ / "install/old.bin", "prefix" + on_disk.raw + "suffix");
  const std::map<std::string, LocalSource> sources = {
      {on_disk.ref.hash, LocalSource{dir_ / "install/old.bin", 6, on_disk.raw.size()}}};
  const auto app = test::file_of("bin/app", {in_store, on_disk, remote, in_store}, 0755);
  const auto doc = test::file_of("doc.txt", {on_disk}, 0640);
  write_text(tree_ / "doc.txt", "left over from an earlier run");

  test::LogCapture log;
  ASSERT_TRUE(assemble_files({app, doc}, tree_, sources, store_, nodes_));
  EXPECT_EQ(read_text(tree_ / "bin/app"), in_store.raw + on_disk.raw + remote.raw + in_store.raw);
  EXPECT_EQ(read_text(tree_ / "doc.txt"), on_disk.raw);
  EXPECT_EQ(staged_names(), (std::vector<std::string>{"bin/app", "doc.txt"}));
  EXPECT_TRUE(log.lines().empty());
  // Only the chunk nobody held was fetched, and it is now in the store.
  EXPECT_EQ(requests_for(in_store) + requests_for(on_disk), 0u);
  EXPECT_EQ(requests_for(remote), 1u);
  EXPECT_TRUE(store_.contains(remote.ref.hash));

  struct stat st {};
  ASSERT_EQ(::stat((tree_ / "bin/app").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((tree_ / "doc.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(AssemblyTest, AChunkSharedByTwoFilesIsFetchedOnce) {
  const auto shared = serve_chunk(node_, seeded_bytes(4000, 4));
  const auto one = serve_chunk(node_, "one");
  const auto two = serve_chunk(node_, "two");
  ASSERT_TRUE(assemble_files({test::file_of("a", {one, shared}), test::file_of("b", {shared, two})}, tree_, {},
                             store_, nodes_));
  EXPECT_EQ(read_text(tree_ / "a"), "one" + shared.raw);
  EXPECT_EQ(read_text(tree_ / "b"), shared.raw + "two");
  EXPECT_EQ(requests_for(shared), 1u);
}

TEST_F(AssemblyTest, AStaleLocalSourceIsDownloadedInstead) {
  const auto chunk = serve_chunk(node_, seeded_bytes(8000, 5));
  const fs::path source = dir_ / "install/source.bin";
  struct Case {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"changed", [&] { write_text(source, "xx" + std::string(chunk.raw.size(), 'z')); }},
      {"shorter", [&] { write_text(source, "xx" + chunk.raw.substr(0, 100)); }},
      {"gone", [&] { fs::remove(source); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(source, "xx" + chunk.raw);  // what planning saw
    (void)fs::remove(*store_.path_of(chunk.ref.hash));
    const std::size_t before = requests_for(chunk);
    c.change();
    test::LogCapture log;
    ASSERT_TRUE(assemble_file(test::file_of("f.bin", {chunk, chunk}), tree_ / "f.bin",
                              {{chunk.ref.hash, LocalSource{source, 2, chunk.raw.size()}}}, store_, nodes_));
    EXPECT_EQ(read_text(tree_ / "f.bin"), chunk.raw + chunk.raw);
    // Once downloaded, the second use comes from the store: one WARN, one request.
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               fmt::format("WARN | chunk {}: local source stale, downloading", chunk.ref.hash)});
    EXPECT_EQ(requests_for(chunk) - before, 1u);
  }
}

TEST_F(AssemblyTest, AnEmptyFileNeedsNoChunks) {
  const auto empty = test::file_of("empty.txt", {});
  EXPECT_EQ(empty.blake3, format::blake3_hex(""));
  ASSERT_TRUE(assemble_file(empty, tree_ / "empty.txt", {}, store_, nodes_));
  EXPECT_TRUE(fs::is_regular_file(tree_ / "empty.txt"));
  EXPECT_EQ(fs::file_size(tree_ / "empty.txt"), 0u);
}

TEST_F(AssemblyTest, AFileThatDoesNotMatchItsManifestNeverAppears) {
  const auto chunk = serve_chunk(node_, seeded_bytes(3000, 6));
  auto wrong_size = test::file_of("f.bin", {chunk});
  wrong_size.chunks[0].size += 1;
  auto wrong_hash = test::file_of("f.bin", {chunk});
  wrong_hash.blake3 = std::string(64, 'a');
  struct Case {
    const char* name;
    format::FileEntry file;
    std::string message;
  } cases[] = {
      {"chunk size", wrong_size,
       fmt::format("assemble f.bin: chunk {} size 3000 != manifest 3001", chunk.ref.hash)},
      {"file hash", wrong_hash,
       fmt::format("assemble f.bin: hash mismatch (got {}, manifest {})", format::blake3_hex(chunk.raw),
                   std::string(64, 'a'))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto assembled = assemble_file(c.file, tree_ / "f.bin", {}, store_, nodes_);
    ASSERT_FALSE(assembled);
    EXPECT_EQ(assembled.error().message, c.message);
    EXPECT_EQ(staged_names(), std::vector<std::string>{});  // neither f.bin nor f.bin.tmp
  }
}

// A file whose writing, mode or renaming fails leaves no temporary file behind.
TEST_F(AssemblyTest, AFailedWriteModeOrRenameLeavesNoTemporaryFile) {
  const auto small = serve_chunk(node_, seeded_bytes(3000, 9));
  const auto big = serve_chunk(node_, seeded_bytes(1'200'000, 10));  // larger than the write buffer
  const fs::path temp = tree_ / "f.bin.tmp";
  ASSERT_TRUE(store_.put(small.ref.hash, small.compressed));
  ASSERT_TRUE(store_.put(big.ref.hash, big.compressed));
  struct Case {
    const char* name;
    std::vector<test::ServedChunk> chunks;
    std::string op;
    std::string message;
  } cases[] = {
      {"write", {big}, "write", fmt::format("write {}: No space left on device (os error 28)", temp.string())},
      {"flush", {small}, "write", fmt::format("flush {}: No space left on device (os error 28)", temp.string())},
      {"mode", {small}, "chmod", fmt::format("chmod {}: No space left on device (os error 28)", temp.string())},
      {"rename", {small}, "rename",
       fmt::format("rename {} -> {}: No space left on device (os error 28)", temp.string(),
                   (tree_ / "f.bin").string())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::set_fault_hook(
        [&](std::string_view op, const fs::path& path) { return op == c.op && path == temp ? ENOSPC : 0; });
    auto assembled = assemble_file(test::file_of("f.bin", c.chunks), tree_ / "f.bin", {}, store_, nodes_);
    platform::set_fault_hook(nullptr);
    ASSERT_FALSE(assembled);
    EXPECT_EQ(assembled.error().message, c.message);
    EXPECT_EQ(staged_names(), std::vector<std::string>{});
  }
}

TEST_F(AssemblyTest, ACorruptStoredChunkFailsAndIsRemovedSoTheNextRunRefetchesIt) {
  const auto chunk = serve_chunk(node_, seeded_bytes(3000, 7));
  const auto impostor = serve_chunk(node_, seeded_bytes(3000, 8), false);
  ASSERT_TRUE(store_.put(chunk.ref.hash, impostor.compressed));  // valid zstd, wrong content
  const auto file = test::file_of("f.bin", {chunk});

  auto first = assemble_file(file, tree_ / "f.bin", {}, store_, nodes_);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, fmt::format("chunk {}: content hash mismatch (got {}) — store corrupted",
                                               chunk.ref.hash, impostor.ref.hash));
  EXPECT_FALSE(store_.contains(chunk.ref.hash));
  EXPECT_EQ(requests_for(chunk), 0u);  // not downloaded again in the same run
  EXPECT_EQ(staged_names(), std::vector<std::string>{});  // no temporary file either

  ASSERT_TRUE(assemble_file(file, tree_ / "f.bin", {}, store_, nodes_));
  EXPECT_EQ(read_text(tree_ / "f.bin"), chunk.raw);
  EXPECT_EQ(requests_for(chunk), 1u);
}

}  // namespace
}  // namespace upd::engine
