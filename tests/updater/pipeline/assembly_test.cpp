/*
 * Tests for building the staging tree from chunks: `assemble_files`, `assemble_file`,
 * `ChunkSupply` and `run_in_order`, and how `download_chunks` with `PrewrittenFiles` leaves bytes
 * for assembly to read back. Each test shares one temporary folder holding a `TestNode` that
 * serves chunks, a `NodeSet` aimed at it, a `ChunkStore` and the tree path. Tests place a chunk in
 * the store, in a local file or only on the node. They then count the node's requests per chunk to
 * prove where each chunk came from. They also check the log lines, file modes, error messages, and
 * that no temporary file is left.
 */
#include "updater/pipeline/assembly.h"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "format/blake3_hash.h"
#include "format/node_files.h"
#include "platform/files.h"
#include "tests/support/release_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/log_capture.h"
#include "tests/updater/served_chunks.h"
#include "updater/pipeline/download.h"

namespace upd::engine {
namespace {

using test::read_text;
using test::seeded_bytes;
using test::serve_chunk;
using test::write_text;

// Members are built in declaration order, so `dir_` must come first: the node, the store and the
// tree path are all placed under it.
class AssemblyTest : public ::testing::Test {
 protected:
  // The node records requests by path, and a chunk's path comes from its hash. A count of zero is
  // how a test proves a chunk came from the store, a local file or memory rather than from the
  // network.
  std::size_t requests_for(const test::ServedChunk& chunk) const {
    return static_cast<std::size_t>(node_.request_count(format::chunk_path(chunk.ref.hash)));
  }

  std::vector<std::string> staged_names() const {
    std::vector<std::string> names;
    // A failing assembly may never create the tree, and `recursive_directory_iterator` throws on a
    // missing folder, so a missing tree yields an empty list.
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

// One file uses all three sources, and one chunk appears twice. A second file reuses the
// local-file chunk with a different mode.
TEST_F(AssemblyTest, TakesEachChunkFromStoreLocalFileOrNetworkAndAppliesTheMode) {
  const auto in_store = serve_chunk(node_, seeded_bytes(5000, 1));
  const auto on_disk = serve_chunk(node_, seeded_bytes(6000, 2));
  const auto remote = serve_chunk(node_, seeded_bytes(7000, 3));
  ASSERT_TRUE(store_.put(in_store.ref.hash, in_store.compressed));
  // The chunk's bytes sit after a 6-byte "prefix", which is why the `LocalSource` below has offset
  // 6 and length `on_disk.raw.size()`.
  write_text(dir_ / "install/old.bin", "prefix" + on_disk.raw + "suffix");
  const std::map<std::string, LocalSource> sources = {
      {on_disk.ref.hash, LocalSource{dir_ / "install/old.bin", 6, on_disk.raw.size()}}};
  const auto app = test::file_of("bin/app", {in_store, on_disk, remote, in_store}, 0755);
  const auto doc = test::file_of("doc.txt", {on_disk}, 0640);
  // A stale file already at the target path must be replaced, not appended to or left as it is.
  write_text(tree_ / "doc.txt", "left over from an earlier run");

  test::LogCapture log;
  ASSERT_TRUE(assemble_files({app, doc}, tree_, sources, store_, nodes_));
  EXPECT_EQ(read_text(tree_ / "bin/app"), in_store.raw + on_disk.raw + remote.raw + in_store.raw);
  EXPECT_EQ(read_text(tree_ / "doc.txt"), on_disk.raw);
  // Exactly the two files, with no temporary names left beside them.
  EXPECT_EQ(staged_names(), (std::vector<std::string>{"bin/app", "doc.txt"}));
  // An empty log shows that the local source was found as planned, since a stale source logs a
  // WARN.
  EXPECT_TRUE(log.lines().empty());
  // Only the chunk nobody held was fetched, and it is now in the store.
  EXPECT_EQ(requests_for(in_store) + requests_for(on_disk), 0u);
  EXPECT_EQ(requests_for(remote), 1u);
  EXPECT_TRUE(store_.contains(remote.ref.hash));

  struct stat st {};
  // Only the permission bits are compared, so file-type bits in `st_mode` don't matter.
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
  // Two files need `shared`, yet the node sees a single request: the second use is served without
  // going back to the network.
  EXPECT_EQ(requests_for(shared), 1u);
}

// The download writes each chunk it checks into every place the files hold it; assembly
// reads those bytes back. The proof: the chunks are gone from the store before the
// assembly, and nothing fetches them again.
TEST_F(AssemblyTest, ChunksTheDownloadWroteIntoTheFilesAreReadBackNotFetchedAgain) {
  const auto twice = serve_chunk(node_, seeded_bytes(5000, 41));
  const auto once = serve_chunk(node_, seeded_bytes(3000, 42));
  const auto patched_only = serve_chunk(node_, seeded_bytes(2000, 43));
  const auto stored = serve_chunk(node_, seeded_bytes(4000, 44));
  ASSERT_TRUE(store_.put(stored.ref.hash, stored.compressed));
  const std::vector<format::FileEntry> files = {
      test::file_of("a", {twice, patched_only, twice}), test::file_of("b", {once, twice, stored}),
      test::file_of("patched", {patched_only}), test::file_of("c", {stored})};
  // The filter is called with file indices and turns away index 2 ("patched"). The other three
  // files get the downloaded chunks written into them.
  PrewrittenFiles prewritten(files, {twice.ref, once.ref, patched_only.ref}, tree_,
                             [](std::size_t i) { return i != 2; });
  ASSERT_TRUE(download_chunks(nodes_, store_, {twice.ref, once.ref, patched_only.ref}, {}, &prewritten));
  // `twice` and `once` are deleted from the store, so assembly can only get them from the
  // prewritten files. `patched_only` stays stored, because the file "patched" was turned away.
  for (const auto* chunk : {&twice, &once}) fs::remove(*store_.path_of(chunk->ref.hash));

  ASSERT_TRUE(assemble_files(files, tree_, {}, store_, nodes_, &prewritten));
  EXPECT_EQ(read_text(tree_ / "a"), twice.raw + patched_only.raw + twice.raw);
  EXPECT_EQ(read_text(tree_ / "b"), once.raw + twice.raw + stored.raw);
  EXPECT_EQ(read_text(tree_ / "patched"), patched_only.raw);
  EXPECT_EQ(read_text(tree_ / "c"), stored.raw);
  // Three requests, one per downloaded chunk, all made by the download; assembly adds none.
  EXPECT_EQ(requests_for(twice) + requests_for(once) + requests_for(patched_only), 3u);
  // Assembly removes the partial folder once the files are in place.
  EXPECT_FALSE(fs::exists(partial_dir(tree_)));
}

// A file that the download cannot write ends the download; the chunk it had checked
// stays stored for the next run.
TEST_F(AssemblyTest, ADownloadThatCannotWriteIntoTheFilesFailsAndKeepsItsChunk) {
  const auto chunk = serve_chunk(node_, seeded_bytes(3000, 45));
  // A regular file at the partial folder's path makes creating that folder fail.
  write_text(partial_dir(tree_), "in the way of the folder");
  const std::vector<format::FileEntry> files = {test::file_of("f", {chunk})};
  PrewrittenFiles prewritten(files, {chunk.ref}, tree_);
  auto fetched = download_chunks(nodes_, store_, {chunk.ref}, {}, &prewritten);
  ASSERT_FALSE(fetched);
  EXPECT_TRUE(fetched.error().message.starts_with(
      fmt::format("download failed: create dir {}: ", platform::path_text(partial_dir(tree_)))))
      << fetched.error().message;
  // The chunk was checked before the write into the files failed, so it is still in the store.
  EXPECT_TRUE(store_.contains(chunk.ref.hash));
}

// Past kMaxPrewrittenFiles files the chunks are only stored, and assembly decodes them.
TEST_F(AssemblyTest, FilesPastTheOpenLimitAreBuiltFromTheStore) {
  std::vector<test::ServedChunk> chunks;
  std::vector<format::FileEntry> files;
  std::vector<format::ChunkRef> refs;
  for (std::size_t i = 0; i < kMaxPrewrittenFiles + 4; ++i) {
    chunks.push_back(serve_chunk(node_, fmt::format("file {}", i)));
    files.push_back(test::file_of(fmt::format("f{}", i), {chunks.back()}));
    refs.push_back(chunks.back().ref);
  }
  PrewrittenFiles prewritten(files, refs, tree_);
  ASSERT_TRUE(download_chunks(nodes_, store_, refs, {}, &prewritten));
  // Only `kMaxPrewrittenFiles` entries exist in the partial folder. The four extra files got
  // nothing written and must come from the store.
  EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(partial_dir(tree_)), {})),
            kMaxPrewrittenFiles);
  ASSERT_TRUE(assemble_files(files, tree_, {}, store_, nodes_, &prewritten));
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(read_text(tree_ / files[i].path), chunks[i].raw);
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
    // Offset 2 in the `LocalSource` below skips the "xx" written here.
    write_text(source, "xx" + chunk.raw);  // what planning saw
    (void)fs::remove(*store_.path_of(chunk.ref.hash));
    // Requests add up across cases, so each case measures only its own increase.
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
  // A file with no chunks carries the hash of empty content, so the hash check passes on zero
  // bytes.
  EXPECT_EQ(empty.blake3, format::blake3_hex(""));
  ASSERT_TRUE(assemble_file(empty, tree_ / "empty.txt", {}, store_, nodes_));
  EXPECT_TRUE(fs::is_regular_file(tree_ / "empty.txt"));
  EXPECT_EQ(fs::file_size(tree_ / "empty.txt"), 0u);
}

TEST_F(AssemblyTest, AFileThatDoesNotMatchItsManifestNeverAppears) {
  const auto chunk = serve_chunk(node_, seeded_bytes(3000, 6));
  auto wrong_size = test::file_of("f.bin", {chunk});
  // The chunk really holds 3000 bytes, so the manifest now claims 3001 and the size check rejects
  // it before any hash is taken.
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
    // A rejected file is removed along with its temporary copy, so the staged list is empty.
    EXPECT_EQ(staged_names(), std::vector<std::string>{});  // neither f.bin nor f.bin.tmp
  }
}

// A file whose writing, mode or renaming fails leaves no temporary file behind.
TEST_F(AssemblyTest, AFailedWriteModeOrRenameLeavesNoTemporaryFile) {
  const auto small = serve_chunk(node_, seeded_bytes(3000, 9));
  // Bytes larger than the buffer reach the file during writing, so the "write" fault is hit at a
  // write call. The small chunk stays buffered until the flush, which is where its fault surfaces.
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
    // The hook is cleared before the assertions, so a failed ASSERT cannot leave it active for
    // later cases or tests.
    platform::set_fault_hook(nullptr);
    ASSERT_FALSE(assembled);
    EXPECT_EQ(assembled.error().message, c.message);
    EXPECT_EQ(staged_names(), std::vector<std::string>{});
  }
}

TEST_F(AssemblyTest, ACorruptStoredChunkFailsAndIsRemovedSoTheNextRunRefetchesIt) {
  const auto chunk = serve_chunk(node_, seeded_bytes(3000, 7));
  const auto impostor = serve_chunk(node_, seeded_bytes(3000, 8), false);
  // The impostor's bytes decompress without error but hash differently, so only the content hash
  // check can catch them.
  ASSERT_TRUE(store_.put(chunk.ref.hash, impostor.compressed));  // valid zstd, wrong content
  const auto file = test::file_of("f.bin", {chunk});

  auto first = assemble_file(file, tree_ / "f.bin", {}, store_, nodes_);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, fmt::format("chunk {}: content hash mismatch (got {}) — store corrupted",
                                               chunk.ref.hash, impostor.ref.hash));
  // The bad copy is deleted from the store, so the next run has to fetch it.
  EXPECT_FALSE(store_.contains(chunk.ref.hash));
  // The same run does not fetch it again; the error ends the file.
  EXPECT_EQ(requests_for(chunk), 0u);  // not downloaded again in the same run
  EXPECT_EQ(staged_names(), std::vector<std::string>{});  // no temporary file either

  // The second run finds no stored copy and fetches the chunk, making exactly one request.
  ASSERT_TRUE(assemble_file(file, tree_ / "f.bin", {}, store_, nodes_));
  EXPECT_EQ(read_text(tree_ / "f.bin"), chunk.raw);
  EXPECT_EQ(requests_for(chunk), 1u);
}

// Several files built at once give what building them one after another gives:
// the same files, a shared chunk fetched once, and the log lines in file order.
TEST_F(AssemblyTest, FilesBuiltAtOnceLogInFileOrderAndFetchASharedChunkOnce) {
  const auto shared = serve_chunk(node_, seeded_bytes(20'000, 20));
  std::vector<format::FileEntry> files;
  std::map<std::string, LocalSource> sources;
  std::vector<std::string> expected_log;
  std::vector<std::string> contents;
  // Each file holds its own chunk twice with the shared chunk between them, and files are spread
  // over three folders by `i % 3`.
  for (int i = 0; i < 12; ++i) {
    const auto own = serve_chunk(node_, seeded_bytes(30'000 + i, 100 + i));
    // Every other file's own chunk has a local source that changed since planning.
    if (i % 2 == 0) {
      // Same size but all 'x', so the source is stale and logs one WARN for that file.
      write_text(dir_ / fmt::format("install/{}.bin", i), std::string(own.raw.size(), 'x'));
      sources.emplace(own.ref.hash, LocalSource{dir_ / fmt::format("install/{}.bin", i), 0, own.raw.size()});
      expected_log.push_back(fmt::format("WARN | chunk {}: local source stale, downloading", own.ref.hash));
    }
    files.push_back(test::file_of(fmt::format("dir{}/f{}.bin", i % 3, i), {own, shared, own}));
    contents.push_back(own.raw + shared.raw + own.raw);
  }
  test::LogCapture log;
  ASSERT_TRUE(assemble_files(files, tree_, sources, store_, nodes_));
  // The logs match in order even though the files are built concurrently: the lines come out in
  // file order.
  EXPECT_EQ(log.lines(), expected_log);
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(read_text(tree_ / files[i].path), contents[i]) << i;
  EXPECT_EQ(staged_names().size(), files.size());
  // Twelve files need the shared chunk, yet it is fetched once.
  EXPECT_EQ(requests_for(shared), 1u);
}

// The first failure in list order is the stage's error, whichever worker met it
// first: the files before it are built and logged, nothing after it is logged.
TEST_F(AssemblyTest, TheFirstFailingFileInListOrderIsTheError) {
  std::vector<std::string> order;
  std::mutex mutex;
  test::LogCapture log;
  auto ran = run_in_order(40, [&](std::size_t i) -> Result<void> {
    // The failing call ends before the calls started with it, so that completion
    // order is not list order.
    if (i != 7) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log_info(fmt::format("file {}", i));
    {
      std::lock_guard lock(mutex);
      order.push_back(std::to_string(i));
    }
    // Items 7 and 9 both fail, and the error must be 7's, the earlier one in list order.
    if (i == 7 || i == 9) return fail(fmt::format("file {} failed", i));
    return {};
  });
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message, "file 7 failed");
  std::vector<std::string> expected;
  // Items 0 to 7 logged, in order, and nothing after 7, even though 7 finished first.
  for (int i = 0; i <= 7; ++i) expected.push_back(fmt::format("INFO | file {}", i));
  EXPECT_EQ(log.lines(), expected);
  EXPECT_LT(order.size(), 40u);  // no file is started once the failure is known

  const auto good = serve_chunk(node_, seeded_bytes(3000, 30));
  auto bad = test::file_of("b.bin", {good});
  bad.blake3 = std::string(64, 'a');
  // The bad entry appears at indices 1 and 3. The copy at index 3 is renamed to d.bin, so the
  // error must name b.bin, the first failure in list order.
  std::vector<format::FileEntry> files{test::file_of("a.bin", {good}), bad, test::file_of("c.bin", {good}), bad};
  files[3].path = "d.bin";
  auto assembled = assemble_files(files, tree_, {}, store_, nodes_);
  ASSERT_FALSE(assembled);
  EXPECT_EQ(assembled.error().message,
            fmt::format("assemble b.bin: hash mismatch (got {}, manifest {})", good.ref.hash, std::string(64, 'a')));
  EXPECT_EQ(read_text(tree_ / "a.bin"), good.raw);
  EXPECT_FALSE(fs::exists(tree_ / "b.bin"));
  // Neither the failed file nor its temporary copy is left.
  EXPECT_FALSE(fs::exists(tree_ / "b.bin.tmp"));
}

// A chunk used several times in a stage is decoded once and kept until its last use.
TEST_F(AssemblyTest, AChunkUsedSeveralTimesIsDecodedOnceAndKeptUntilItsLastUse) {
  const auto chunk = serve_chunk(node_, seeded_bytes(50'000, 40));
  const auto other = serve_chunk(node_, "other");
  ASSERT_TRUE(store_.put(chunk.ref.hash, chunk.compressed));
  // The chunk is planned for three uses in total: twice in "a" and once in "b".
  const std::vector<format::FileEntry> files{test::file_of("a", {chunk, other, chunk}), test::file_of("b", {chunk})};
  const std::map<std::string, LocalSource> no_local_sources;  // the supply keeps a reference
  ChunkSupply supply(files, no_local_sources, store_, nodes_);
  ChunkSupply::Buffers buffers;
  // Every call passes the same ref; uses are counted against the chunk's planned total, not
  // against the position in a file.
  auto first = supply.obtain(files[0].chunks[0], buffers);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->bytes, chunk.raw);
  // From here the store no longer has it: the next two uses come from memory.
  ASSERT_TRUE(platform::remove_file(*store_.path_of(chunk.ref.hash)));
  for (int use = 2; use <= 3; ++use) {
    auto again = supply.obtain(files[0].chunks[0], buffers);
    ASSERT_TRUE(again) << use;
    EXPECT_EQ(again->bytes, chunk.raw);
  }
  // Uses two and three were served from memory, with no request made.
  EXPECT_EQ(requests_for(chunk), 0u);
  // After its last planned use it is no longer kept.
  ASSERT_TRUE(supply.obtain(files[0].chunks[0], buffers));
  EXPECT_EQ(requests_for(chunk), 1u);
}

}  // namespace
}  // namespace upd::engine
