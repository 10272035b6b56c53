/*
 * Tests for `download_chunks`, which fetches chunk refs from the node into the store. The tests
 * cover the worker count, the progress log lines and the byte callback, and what happens on an
 * empty list. They also cover cancel before and during the transfer, an injected abort whose
 * stored chunks a later plan and run reuse, and a 404 or corrupt body ending the run. The fixture
 * makes fresh chunks on the test node and counts both chunk requests and how many refs the store
 * holds.
 */
#include "updater/pipeline/download.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/release_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/log_capture.h"
#include "tests/updater/served_chunks.h"

namespace upd::engine {
namespace {

using test::seeded_bytes;

class DownloadTest : public ::testing::Test {
 protected:
  // `count` small chunks served by the node, distinct from every chunk made before.
  std::vector<format::ChunkRef> chunks(std::size_t count) {
    std::vector<format::ChunkRef> refs;
    // `seed_` is incremented before use, so every chunk made in a test, even across several calls,
    // has different content.
    for (std::size_t i = 0; i < count; ++i) refs.push_back(test::serve_chunk(node_, seeded_bytes(3000, ++seed_)).ref);
    return refs;
  }

  std::size_t chunk_requests() const {
    std::size_t n = 0;
    // Only chunk paths count; any other request to the node is ignored. The bool adds as 0 or 1.
    for (const auto& request : node_.requests()) n += request.path.starts_with("chunks/");
    return n;
  }

  std::size_t stored(const std::vector<format::ChunkRef>& refs) const {
    return static_cast<std::size_t>(
        std::count_if(refs.begin(), refs.end(), [&](const auto& c) { return store_.contains(c.hash); }));
  }

  // Starts above the seeds the tests pass directly, so fixture chunks are distinct from those.
  std::uint64_t seed_ = 100;
  test::TempDir dir_;
  test::TestNode node_{dir_ / "node"};
  NodeSet nodes_{{node_.base_url()}};
  format::ChunkStore store_ = *format::ChunkStore::open(dir_ / "store");
};

TEST_F(DownloadTest, WorkersAndProgressLinesFollowTheChunkCount) {
  struct Case {
    std::size_t count;
    std::size_t threads;
  } cases[] = {{1, 1}, {7, 4}, {45, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    const auto refs = chunks(c.count);
    std::uint64_t total = 0;
    for (const auto& ref : refs) total += ref.zsize;

    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    DownloadOptions options;
    options.on_bytes = [&](std::uint64_t done, std::uint64_t all) {
      std::lock_guard lock(mutex);
      progress.emplace_back(done, all);
    };
    test::LogCapture log;
    auto fetched = download_chunks(nodes_, store_, refs, options);
    ASSERT_TRUE(fetched) << fetched.error().message;
    EXPECT_EQ(*fetched, c.count);
    EXPECT_EQ(stored(refs), c.count);

    // One line for the start, then one every count/20 chunks (at least every chunk) and at the end.
    const std::uint64_t step = std::max<std::uint64_t>(1, c.count / 20);
    std::multiset<std::string> expected{fmt::format("INFO | download: {} chunks via {} thread(s)", c.count, c.threads)};
    for (std::uint64_t done = 1; done <= c.count; ++done)
      if (done == c.count || done % step == 0)
        expected.insert(fmt::format("INFO | download: {}/{} ({}%)", done, c.count, done * 100 / c.count));
    const auto lines = log.lines();
    // Workers finish in any order, so the lines are compared as a multiset; only the start line's
    // position is checked.
    EXPECT_EQ(std::multiset<std::string>(lines.begin(), lines.end()), expected);
    EXPECT_EQ(lines.front(), fmt::format("INFO | download: {} chunks via {} thread(s)", c.count, c.threads));

    // At least one report per chunk (more as the bytes of a chunk arrive).
    ASSERT_GE(progress.size(), c.count);
    for (const auto& [done, all] : progress) {
      EXPECT_EQ(all, total);
      EXPECT_LE(done, total);
    }
    // The largest report reaches the total compressed size, so the last byte was counted.
    EXPECT_EQ(std::max_element(progress.begin(), progress.end())->first, total);
  }
}

TEST_F(DownloadTest, AnEmptyListDoesNothingEvenWhenCancelled) {
  DownloadOptions options;
  options.cancel = std::make_shared<std::atomic<bool>>(true);
  test::LogCapture log;
  // The empty list returns before the cancel flag is looked at: the result is success with zero
  // chunks, no log and no request.
  auto fetched = download_chunks(nodes_, store_, {}, options);
  ASSERT_TRUE(fetched);
  EXPECT_EQ(*fetched, 0u);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(node_.requests().empty());
}

TEST_F(DownloadTest, CancelBeforeTheStartFetchesNothing) {
  const auto refs = chunks(5);
  DownloadOptions options;
  options.cancel = std::make_shared<std::atomic<bool>>(true);
  auto fetched = download_chunks(nodes_, store_, refs, options);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().message, "download failed: download cancelled");
  EXPECT_EQ(chunk_requests(), 0u);
  EXPECT_EQ(stored(refs), 0u);
}

TEST_F(DownloadTest, CancelDuringTheDownloadStopsAtOnceAndKeepsOnlyWholeChunks) {
  const auto refs = chunks(30);
  // The 20 ms delay per chunk keeps transfers open long enough for the cancel to land during them.
  for (const auto& ref : refs) node_.delay(format::chunk_path(ref.hash), std::chrono::milliseconds(20));
  DownloadOptions options;
  options.cancel = std::make_shared<std::atomic<bool>>(false);
  // The first byte report from any worker sets the cancel flag.
  options.on_bytes = [&](std::uint64_t, std::uint64_t) { *options.cancel = true; };
  auto fetched = download_chunks(nodes_, store_, refs, options);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().message, "download failed: download cancelled");
  // The first bytes to arrive set the flag: most chunks were never asked for, the
  // transfers under way stopped, and a chunk was kept only if it had arrived whole.
  EXPECT_GE(chunk_requests(), 1u);
  EXPECT_LT(chunk_requests(), refs.size() / 2);
  EXPECT_LE(stored(refs), chunk_requests());
  for (const auto& ref : refs) {
    if (store_.contains(ref.hash)) {
      // Every chunk left in the store must read back, showing that no partial transfer was kept.
      EXPECT_TRUE(store_.get(ref.hash)) << ref.hash;
    }
  }
}

// Bytes count as they arrive, long before a slow chunk is whole, and a cancel stops
// the slow transfer under way within a second instead of waiting for its end.
TEST_F(DownloadTest, SlowChunkReportsItsBytesAsTheyArriveAndStopsOnCancel) {
  const auto refs = chunks(1);
  // The node sends the body in 100 pieces, 50 ms apart. The thread below cancels after 400 ms,
  // well before the end.
  node_.trickle(format::chunk_path(refs[0].hash), 100, std::chrono::milliseconds(50));  // 1.5 s in all
  DownloadOptions options;
  options.cancel = std::make_shared<std::atomic<bool>>(false);
  std::mutex mutex;
  std::vector<std::uint64_t> reports;
  options.on_bytes = [&](std::uint64_t done, std::uint64_t) {
    std::lock_guard lock(mutex);
    reports.push_back(done);
  };
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    *options.cancel = true;
  });
  const auto start = std::chrono::steady_clock::now();
  auto fetched = download_chunks(nodes_, store_, refs, options);
  const auto took = std::chrono::steady_clock::now() - start;
  canceller.join();
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().message, "download failed: download cancelled");
  // The limit of 1300 ms is below the 1.5 s a full transfer would take, so the transfer under way
  // was cut short.
  EXPECT_LT(took, std::chrono::milliseconds(1300));
  EXPECT_GE(reports.size(), 3u) << "bytes were not counted as they arrived";
  // Every report stayed below the chunk's full compressed size, so the chunk never arrived whole
  // and nothing was stored.
  EXPECT_TRUE(std::all_of(reports.begin(), reports.end(), [&](std::uint64_t done) { return done < refs[0].zsize; }));
  EXPECT_EQ(stored(refs), 0u);
}

TEST_F(DownloadTest, AnAbortedRunLeavesItsChunksForTheNextRun) {
  const auto refs = chunks(12);
  DownloadOptions abort_after;
  // Aborts the run once 4 chunks are done; chunks other workers finish at the same time may also
  // be stored.
  abort_after.fail_after_chunks = 4;
  auto first = download_chunks(nodes_, store_, refs, abort_after);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "download failed: test-injected abort after 4 chunks");
  const std::size_t kept = stored(refs);
  EXPECT_GE(kept, 4u);
  EXPECT_LT(kept, refs.size());

  // The next run's plan finds them cached, and a download fetches only the rest.
  format::FileEntry file{"big.bin", 0, std::string(64, '0'), 0644, refs};
  auto plan = plan_update({file}, dir_ / "install", nullptr, &store_);
  ASSERT_TRUE(plan) << plan.error().message;
  // With no installed manifest, the plan counts stored chunks as cached and the rest as to
  // download.
  EXPECT_EQ(plan->cached, kept);
  EXPECT_EQ(plan->download_count, refs.size() - kept);

  const std::size_t requests_before = chunk_requests();
  auto second = download_chunks(nodes_, store_, refs, {});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*second, refs.size() - kept);
  // Only the chunks missing from the store are requested; stored ones are not fetched again.
  EXPECT_EQ(chunk_requests() - requests_before, refs.size() - kept);
  EXPECT_EQ(stored(refs), refs.size());
}

TEST_F(DownloadTest, TheFirstFailureEndsTheDownload) {
  const auto refs = chunks(6);
  node_.fail(format::chunk_path(refs[2].hash), 404);
  auto fetched = download_chunks(nodes_, store_, refs, {});
  ASSERT_FALSE(fetched);
  // The error names the chunk's node path and the HTTP status.
  EXPECT_EQ(fetched.error().message, fmt::format("download failed: GET {}: http 404", format::chunk_path(refs[2].hash)));
  EXPECT_FALSE(store_.contains(refs[2].hash));

  // A node serving other bytes under the name is caught by the hash check.
  node_.clear_faults();
  node_.corrupt(format::chunk_path(refs[2].hash));
  auto corrupt = download_chunks(nodes_, store_, refs, {});
  ASSERT_FALSE(corrupt);
  // `rfind` at position 0 checks the prefix; the rest of the message comes from the hash check.
  EXPECT_EQ(corrupt.error().message.rfind(fmt::format("download failed: chunk {}: ", refs[2].hash), 0), 0u)
      << corrupt.error().message;
  // A body that fails its check is not stored.
  EXPECT_FALSE(store_.contains(refs[2].hash));
}

}  // namespace
}  // namespace upd::engine
