/*
 * Exercises the update-node layer against local HTTP servers (TestNode) that all serve one
 * temporary folder: joining URLs, ordering and probing nodes with select_nodes, and NodeSet
 * fetches with retries, failover, body limits, stalls, cancellation through a watch and chunk
 * checks. NodesTest builds each NodeSet with a wait callback that appends every back-off to waits_
 * instead of sleeping, so retry schedules are checked quickly; only the last test uses the real
 * waits. Tests read each node's request log and LogCapture lines to see which node was asked, how
 * often and in what order.
 */
#include "updater/net/nodes.h"

#include <atomic>
#include <functional>
#include <memory>
#include <numeric>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <httplib.h>
#include <gtest/gtest.h>

#include "format/blake3_hash.h"
#include "format/node_files.h"
#include "format/chunk_codec.h"
#include "platform/http_client.h"
#include "tests/support/release_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_node.h"
#include "tests/updater/log_capture.h"

namespace upd::engine {
namespace {

using test::LogCapture;
using test::TestNode;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Tests serve arbitrary bytes under this path, since fetch hands back the body as served.
constexpr std::string_view kPath = "stable/manifest-7-win32-x64.json";

// Several nodes over one served folder, and a NodeSet whose waits are recorded
// instead of slept.
class NodesTest : public ::testing::Test {
 protected:
  // Every node serves dir_, so a file put through one node is served by all, while faults such as
  // fail or delay are set per node.
  void start_nodes(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) nodes_.push_back(std::make_unique<TestNode>(dir_.path()));
  }
  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const auto& node : nodes_) out.push_back(node->base_url());
    return out;
  }
  // The wait callback records each back-off in seconds, so retry schedules show up in waits_
  // without slowing the test.
  NodeSet make_set(std::vector<std::string> list) {
    return NodeSet(std::move(list), NodeSetOptions{[this](std::chrono::seconds s) { waits_.push_back(s.count()); }});
  }
  TestNode& node(std::size_t i) { return *nodes_.at(i); }

  test::TempDir dir_;
  std::vector<std::unique_ptr<TestNode>> nodes_;
  std::vector<long> waits_;
};

// A URL nobody listens on: a node that is started and stopped again.
std::string dead_url() {
  // The node is a temporary destroyed at the end of this statement, so the returned URL names a
  // port that no longer listens.
  test::TempDir dir;
  return TestNode(dir.path()).base_url();
}

TEST(NodeUrlTest, JoinsWithExactlyOneSlash) {
  struct Case {
    std::string_view base, path, url;
  };
  // Trailing slashes on the base and leading slashes on the path collapse to one, as in
  // "updates///" + "/stable" or "updates/" + "//x".
  for (const Case& c : {Case{"https://a/v2/updates", "stable/feed.json", "https://a/v2/updates/stable/feed.json"},
                        Case{"https://a/v2/updates///", "/stable/feed.json", "https://a/v2/updates/stable/feed.json"},
                        Case{"https://a/v2/updates/", "//x", "https://a/v2/updates/x"}}) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(node_url(c.base, c.path), c.url);
  }
  // A chunk lives under a folder named by the first two hex characters of its hash.
  EXPECT_EQ(format::feed_path("stable", "win32-x64"), "stable/feed-win32-x64.json");
  EXPECT_EQ(format::chunk_path("ab12"), "chunks/ab/ab12.zst");
}

TEST(OrderNodesTest, AnsweredByTimeThenAbsentThenFailedKeepingListOrderOnTies) {
  using O = ProbeResult::Outcome;
  const std::vector<std::string> nodes{"a", "b", "c", "d", "e", "f"};
  // Answered nodes come first by time, d at 2 ms before c and f at 5 ms, which keep list order on
  // their tie; then the absent b and e in list order; the failed a last.
  const std::vector<ProbeResult> results{{O::Failed, 0ns},     {O::Absent, 0ns},      {O::Answered, 5ms},
                                         {O::Answered, 2ms},   {O::Absent, 0ns},      {O::Answered, 5ms}};
  EXPECT_THAT(order_nodes(nodes, results), ElementsAre("d", "c", "f", "b", "e", "a"));
}

TEST_F(NodesTest, SelectOrdersByTimeToHeadNotBody) {
  start_nodes(2);
  const std::string feed = "stable/feed-win32-x64.json";
  node(0).put(feed, "{}");
  // Margins wide enough for a loaded machine.
  node(0).delay(feed, 1000ms);       // slow head
  node(1).stall_body(feed, 2500ms);  // fast head, slow body: the probe must not wait for it
  const std::string dead = dead_url();
  test::TempDir empty;
  TestNode absent_node(empty.path());  // answers 404 for the feed, fastest of all
  const std::string absent = absent_node.base_url() + "/";
  LogCapture log;

  // The dead and absent nodes lead the input, so the result shows that order comes from the probe
  // outcome, not the input position.
  auto ordered = select_nodes({dead, absent, urls()[0], urls()[1]}, "stable", "win32-x64");
  ASSERT_TRUE(ordered) << ordered.error().message;
  EXPECT_THAT(*ordered, ElementsAre(urls()[1], urls()[0], absent, dead));
  // Only the fastest answering node is logged; the absent and dead ones add no lines.
  EXPECT_THAT(log.lines(), ElementsAre("INFO | node select: fastest = " + urls()[1]));
  // The 404 is taken as an answer: the absent node is probed once, with no retry.
  EXPECT_EQ(absent_node.request_count(feed), 1);
}

TEST_F(NodesTest, SelectProbesTheNodesAtTheSameTime) {
  start_nodes(2);
  const std::string feed = "stable/feed-win32-x64.json";
  node(0).put(feed, "{}");
  // Both nodes hold back their answer for a second, which makes sequential probing measurable.
  for (std::size_t i = 0; i < 2; ++i) node(i).delay(feed, 1000ms);

  ASSERT_TRUE(select_nodes(urls(), "stable", "win32-x64"));
  const auto first = node(0).requests(), second = node(1).requests();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  // Probed one after the other, the later request would arrive only after the
  // earlier node's answer, which each node holds back for 1 s.
  const auto apart = first[0].at < second[0].at ? second[0].at - first[0].at : first[0].at - second[0].at;
  EXPECT_LT(apart, 1000ms);
}

TEST_F(NodesTest, SelectSucceedsWhenEveryNodeAnswers404AndFailsWhenNoneAnswers) {
  start_nodes(2);
  // No node has a beta feed, so every probe answers 404; selection still succeeds and keeps the
  // input order.
  auto absent = select_nodes(urls(), "beta", "win32-x64");
  ASSERT_TRUE(absent) << absent.error().message;
  EXPECT_EQ(*absent, urls());

  // A 500 from node 0 and silence from the dead URL leave no node that answered or was absent, so
  // selection fails, listing every URL tried.
  node(0).fail("beta/feed-win32-x64.json", 500);
  const std::string dead = dead_url();
  auto none = select_nodes({urls()[0], dead}, "beta", "win32-x64");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no update node responded (tried 2): " + urls()[0] + ", " + dead);
}

TEST_F(NodesTest, ServesBodyAndJoinsSlashesOnce) {
  start_nodes(1);
  node(0).put(kPath, "manifest bytes");
  // The base ends in two slashes and the path below starts with one; the node must still see
  // exactly kPath.
  auto set = make_set({urls()[0] + "//"});
  auto body = set.fetch("/" + std::string(kPath));
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(*body, "manifest bytes");
  ASSERT_EQ(node(0).requests().size(), 1u);
  EXPECT_EQ(node(0).requests()[0].path, kPath);
}

TEST_F(NodesTest, RetryableFailuresWalkTheNodesThenBackOff) {
  struct Case {
    std::size_t nodes;
    std::vector<long> waits;
    std::vector<std::string> warn_tails;  // per retry: node index and the end of the WARN line
  };
  // One node is asked 0, 0, 0, 0 with waits of 1, 3 and 9 s; two nodes go 0, 1, 0, 1, waiting only
  // when the walk returns to a node already tried; five nodes are each asked once with no wait.
  // The last failure logs no WARN and becomes the error.
  const std::vector<Case> cases{
      {1, {1, 3, 9}, {"0 retry in 1s", "0 retry in 3s", "0 retry in 9s"}},
      {2, {1, 3}, {"0 trying next node", "1 retry in 1s", "0 retry in 3s"}},
      {5, {}, {"0 trying next node", "1 trying next node", "2 trying next node", "3 trying next node"}},
  };
  start_nodes(5);
  node(0).put(kPath, "x");
  // Every node answers 503 even though the file exists, so every attempt fails in a retryable way.
  for (std::size_t i = 0; i < 5; ++i) node(i).fail(kPath, 503);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.nodes);
    waits_.clear();
    const auto all = urls();
    // All cases reuse the same five nodes, which is why the request counts at the end are sums.
    const std::vector<std::string> list(all.begin(), all.begin() + static_cast<long>(c.nodes));
    auto set = make_set(list);
    LogCapture log;
    auto body = set.fetch_optional(kPath);
    ASSERT_FALSE(body);
    // Attempts are at least four and at least one per node: max(4, 1) = 4, max(4, 2) = 4, max(4,
    // 5) = 5.
    const std::size_t attempts = std::max<std::size_t>(4, c.nodes);
    EXPECT_EQ(body.error().message, fmt::format("GET {}: http 503 (after {} attempts across {} node(s))", kPath,
                                                attempts, c.nodes));
    EXPECT_EQ(waits_, c.waits);
    std::vector<std::string> expected;
    for (const auto& tail : c.warn_tails) {
      // Each tail starts with the index of the node its WARN names, looked up in list to get the
      // URL.
      const std::size_t at = tail.find(' ');
      expected.push_back(fmt::format("WARN | GET {} via {}: http 503; {}", kPath,
                                     list.at(std::stoul(tail.substr(0, at))), tail.substr(at + 1)));
    }
    EXPECT_EQ(log.lines(), expected);
  }
  // Each node was asked in turn: the lone node 4 times, the pair 2 each, the five once each.
  EXPECT_EQ(node(0).request_count(kPath), 4 + 2 + 1);
  EXPECT_EQ(node(1).request_count(kPath), 2 + 1);
  EXPECT_EQ(node(4).request_count(kPath), 1);
}

TEST_F(NodesTest, FailedNodeIsSkippedByLaterRequests) {
  start_nodes(2);
  node(0).put(kPath, "x");
  node(0).fail(kPath, 500, 1);
  const std::string dead = dead_url();
  auto set = make_set({urls()[0], dead, urls()[1]});
  LogCapture log;

  // The failover to the dead node and on to the third records no wait, since no node is retried.
  ASSERT_TRUE(set.fetch(kPath));  // node 0 fails once, the dead node fails, the third serves
  // The set keeps pointing at the third node, so the second fetch goes straight there and node 0
  // stays at one request.
  EXPECT_EQ(set.current(), 2u);
  // The second log line belongs to the dead node: a network error, followed by failover rather
  // than a wait.
  EXPECT_THAT(log.lines().at(1), StartsWith(fmt::format("WARN | GET {} via {}: network: ", kPath, dead)));
  EXPECT_THAT(log.lines().at(1), HasSubstr("; trying next node"));
  ASSERT_TRUE(set.fetch(kPath));
  EXPECT_EQ(node(0).request_count(kPath), 1);
  EXPECT_EQ(node(1).request_count(kPath), 2);
  EXPECT_TRUE(waits_.empty());
}

TEST_F(NodesTest, StatusesThatEndTheRequestAtOnce) {
  start_nodes(2);
  node(1).put(kPath, "the second node has it");
  node(0).fail(kPath, 404);
  auto set = make_set(urls());

  // A 404 ends the request at once, with no failover: fetch_optional turns it into an empty value,
  // and fetch below reports it as an error.
  auto absent = set.fetch_optional(kPath);
  ASSERT_TRUE(absent) << absent.error().message;
  EXPECT_FALSE(absent->has_value());
  auto missing = set.fetch("/" + std::string(kPath));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, fmt::format("GET {}: http 404", kPath));

  for (int status : {403, 302, 400}) {  // 3xx: redirects are not followed
    SCOPED_TRACE(status);
    node(0).fail(kPath, status);
    auto refused = set.fetch_optional(kPath);
    ASSERT_FALSE(refused);
    // These statuses fail at once, and the message names the node's full URL, while the 404
    // message names only the path.
    EXPECT_EQ(refused.error().message, fmt::format("GET {}/{}: http {}", urls()[0], kPath, status));
  }
  // Node 1, which has the file, is never asked, and the set stays on node 0.
  EXPECT_EQ(node(1).request_count(kPath), 0);
  EXPECT_EQ(set.current(), 0u);
}

TEST_F(NodesTest, BodyLimitIsSixteenMebibytesAndEnforcedWhileReading) {
  start_nodes(1);
  // A body exactly kMaxBodyBytes long is accepted, so the limit is inclusive.
  const std::string exact(kMaxBodyBytes, 'a');
  node(0).put("exact.bin", exact);
  // Offers 1 << 30 bytes, far beyond the limit, so only a check made while reading keeps the test
  // fast.
  node(0).oversize("huge.bin", std::size_t{1} << 30);
  auto set = make_set(urls());

  auto ok = set.fetch("exact.bin");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->size(), kMaxBodyBytes);

  auto huge = set.fetch("huge.bin");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message,
            "GET huge.bin: read body: body larger than 16777216 bytes (after 4 attempts across 1 node(s))");
  // Four attempts, each abandoned just past the limit (plus what socket buffers
  // held), not 4 GiB of filler.
  EXPECT_LT(node(0).oversize_bytes_sent(), std::size_t{4} * 32 * 1024 * 1024);
}

// A node that sends its head and then stalls is given up after the stall window,
// not after the overall timeout, and the next node serves the request.
TEST_F(NodesTest, StalledTransferIsAFailedAttempt) {
  start_nodes(2);
  node(0).put(kPath, "manifest bytes");
  node(0).stall_body(kPath, 3000ms);
  NodeSet set(urls(), NodeSetOptions{[this](std::chrono::seconds s) { waits_.push_back(s.count()); },
                                     platform::HttpTimeouts{5s, 60s, 1024, 1s}});
  LogCapture log;
  auto body = set.fetch(kPath);
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(*body, "manifest bytes");
  EXPECT_EQ(node(1).request_count(kPath), 1);
  // Exactly one WARN, for node 0's abandoned read; the success on node 1 adds no line.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_THAT(log.lines()[0], StartsWith(fmt::format("WARN | GET {} via {}: read body: ", kPath, urls()[0])));
}

// A watched request hears its body piece by piece as it arrives; once the watch's
// stop flag is set, a transfer under way ends within a second, whether data still
// flows or the connection has gone silent, and is not retried.
TEST_F(NodesTest, WatchHearsTheBodyAsItArrivesAndItsStopEndsTheTransferWithinASecond) {
  start_nodes(1);
  const std::string bytes(256 * 1024, 'q');
  node(0).put(kPath, bytes);
  NodeSet set = make_set(urls());
  {
    std::atomic<bool> stop{false};
    std::vector<std::size_t> pieces;
    // The watch hears each piece's byte count; its stop flag stays false in this block.
    const platform::HttpWatch watch{[&](std::size_t n) { pieces.push_back(n); }, &stop};
    // 16 KiB every 5 ms makes 16 pieces of the 256 KiB body; the check asks for only eight,
    // leaving room for pieces read together.
    node(0).trickle(kPath, 16 * 1024, 5ms);
    auto body = set.fetch(kPath, kMaxBodyBytes, &watch);
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(*body, bytes);
    EXPECT_GE(pieces.size(), 8u);
    EXPECT_EQ(std::accumulate(pieces.begin(), pieces.end(), std::size_t{0}), bytes.size());
  }
  struct Case {
    const char* name;
    std::function<void()> slow_down;
  };
  const Case cases[] = {
      {"flowing", [&] { node(0).trickle(kPath, 16 * 1024, 200ms); }},
      {"silent", [&] { node(0).stall_body(kPath, 3000ms); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults from the previous case are cleared before the next slowdown is set.
    node(0).clear_faults();
    c.slow_down();
    const auto requests_before = node(0).request_count(kPath);
    std::atomic<bool> stop{false};
    const platform::HttpWatch watch{{}, &stop};
    // The stop comes 300 ms in, well before either slowdown would let the body finish: 16 pieces
    // at 200 ms take 3.2 s, and the stall lasts 3 s.
    std::thread stopper([&] {
      std::this_thread::sleep_for(300ms);
      stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    auto body = set.fetch(kPath, kMaxBodyBytes, &watch);
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().message, "download cancelled");
    // 1500 ms is the 300 ms before the stop plus the one-second bound and some slack.
    EXPECT_LT(took, 1500ms);
    // Cancellation is not retried: one more request and no back-off.
    EXPECT_EQ(node(0).request_count(kPath), requests_before + 1);
    EXPECT_TRUE(waits_.empty());
  }
}

TEST_F(NodesTest, TruncatedBodyIsRetried) {
  start_nodes(1);
  node(0).put(kPath, std::string(100000, 'z'));
  // The first response is cut short, which counts as a retryable failure; the lone node is asked
  // again after a 1 s wait.
  node(0).truncate(kPath, 1);
  auto set = make_set(urls());
  LogCapture log;

  auto body = set.fetch(kPath);
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(body->size(), 100000u);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_THAT(log.lines()[0], StartsWith(fmt::format("WARN | GET {} via {}: read body: ", kPath, urls()[0])));
  EXPECT_EQ(waits_, std::vector<long>{1});
}

TEST_F(NodesTest, ConcurrentFetchesShareTheNodeIndex) {
  start_nodes(2);
  for (int i = 0; i < 20; ++i) node(0).put(fmt::format("f/{}", i), fmt::format("file {}", i));
  // Every thread's f/0 hits this 500, so several threads can fail on node 0 at the same moment.
  node(0).fail("f/0", 500);  // the first node fails one path for everyone
  auto set = make_set(urls());

  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        auto body = set.fetch(fmt::format("f/{}", i));
        if (!body || *body != fmt::format("file {}", i)) ++wrong[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
  // However many threads failed on node 0 at once, the index moved by one.
  EXPECT_EQ(set.current(), 1u);
  // Once the index moves, no thread asks node 0 again, so node 0 sees at most one request per
  // thread.
  EXPECT_LE(node(0).request_count("f/0"), kThreads);
  // Every thread fetches f/19 after its own f/0, when the index already points at node 1.
  EXPECT_EQ(node(1).request_count("f/19"), kThreads);
  EXPECT_TRUE(waits_.empty());
}

TEST_F(NodesTest, ChunkIsCheckedAndFetchedOnceMoreWhenDamaged) {
  start_nodes(1);
  const std::string content(200000, 'c');
  const std::string hash = format::blake3_hex(content);
  // The node serves the compressed file, while the hash is taken over the uncompressed content.
  const std::string file = *format::compress_chunk(content, 3);
  const std::string path = format::chunk_path(hash);
  auto set = make_set(urls());

  node(0).put(path, file);
  // One damaged serving: the check fails once and the single re-download passes, hence two
  // requests.
  node(0).corrupt(path, 1);
  {
    LogCapture log;
    auto chunk = set.fetch_chunk(hash, file.size());
    ASSERT_TRUE(chunk) << chunk.error().message;
    EXPECT_EQ(*chunk, file);  // as served, still compressed
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_THAT(log.lines()[0], StartsWith("WARN | chunk " + hash + ": "));
    EXPECT_THAT(log.lines()[0], HasSubstr("; re-downloading once"));
    EXPECT_EQ(node(0).request_count(path), 2);
  }

  // Another chunk's content under this name: a mismatch both times.
  const std::string other = "other content";
  const std::string other_file = *format::compress_chunk(other, 3);
  node(0).put(path, other_file);
  auto mismatch = set.fetch_chunk(hash, other_file.size());
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message,
            fmt::format("chunk {}: hash mismatch (got {}) (after re-download)", hash, format::blake3_hex(other)));
  // Each fetch_chunk makes at most two requests, the first and one re-download: 2 + 2 = 4.
  EXPECT_EQ(node(0).request_count(path), 4);

  node(0).put(path, "not zstd at all");
  // 15 is the length of "not zstd at all", so the size check passes and decoding fails.
  auto garbage = set.fetch_chunk(hash, 15);
  ASSERT_FALSE(garbage);
  EXPECT_THAT(garbage.error().message, StartsWith(fmt::format("chunk {}: zstd decode failed: ", hash)));
  EXPECT_THAT(garbage.error().message, ::testing::EndsWith(" (after re-download)"));
}

// A chunk file padded with a skippable frame still decompresses to the right
// content, but it is not the file the manifest signed: its size gives it away, and
// the request stops reading just past the signed size.
TEST_F(NodesTest, ChunkMustBeExactlyItsSignedSize) {
  start_nodes(1);
  const std::string content(1000, 'p');
  const std::string hash = format::blake3_hex(content);
  const std::string file = *format::compress_chunk(content, 3);
  const std::string path = format::chunk_path(hash);
  auto skippable = [](std::uint32_t length) {
    // The frame is a fixed four-byte header, the length as four little-endian bytes, and that many
    // zero bytes.
    std::string frame("\x50\x2a\x4d\x18", 4);
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
    return frame + std::string(length, '\0');
  };
  auto set = make_set(urls());

  struct Case {
    const char* name;
    std::string served;
    std::uint64_t signed_size;
    std::string error;
  };
  const Case cases[] = {
      {"padded", file + skippable(8u << 20), file.size(),
       fmt::format("GET {}: read body: body larger than {} bytes (after 4 attempts across 1 node(s))", path,
                   file.size())},
      {"shorter than signed", file, file.size() + 8,
       fmt::format("chunk {}: size {} != signed zsize {} (after re-download)", hash, file.size(), file.size() + 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    node(0).put(path, c.served);
    auto refused = set.fetch_chunk(hash, c.signed_size);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, c.error);
  }

  node(0).put(path, file);
  auto exact = set.fetch_chunk(hash, file.size());
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(*exact, file);
}

// A chunk body handed back holds the next chunk of the thread that fits in it, with
// that chunk's bytes; one that does not fit gets memory of its own.
TEST_F(NodesTest, AHandedBackBodyHoldsTheNextChunkThatFits) {
  start_nodes(1);
  auto set = make_set(urls());
  auto serve = [&](std::uint64_t seed, std::size_t size) {
    const std::string content = test::seeded_bytes(size, seed);
    const std::string hash = format::blake3_hex(content);
    const std::string file = *format::compress_chunk(content, 1);
    node(0).put(format::chunk_path(hash), file);
    return std::make_pair(hash, file);
  };
  const auto [first_hash, first_file] = serve(1, 600000);
  const auto [second_hash, second_file] = serve(2, 500000);
  const auto [large_hash, large_file] = serve(3, 900000);
  // The second file must fit in the first one's memory and the large one must not, or the pointer
  // checks below would prove nothing.
  ASSERT_LE(second_file.size(), first_file.size());
  ASSERT_GT(large_file.size(), first_file.size());

  auto first = set.fetch_chunk(first_hash, first_file.size());
  ASSERT_TRUE(first) << first.error().message;
  const char* memory = first->data();
  // Hands the body's memory back to the client; the next chunk on this thread that fits is read
  // into it.
  platform::HttpClient::give_back(std::move(*first));
  auto second = set.fetch_chunk(second_hash, second_file.size());
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*second, second_file);
  // Same address, yet the content is the second chunk's bytes, so the reused buffer was filled
  // afresh.
  EXPECT_EQ(second->data(), memory);

  platform::HttpClient::give_back(std::move(*second));
  auto large = set.fetch_chunk(large_hash, large_file.size());
  ASSERT_TRUE(large) << large.error().message;
  EXPECT_EQ(*large, large_file);
  EXPECT_NE(large->data(), memory);
}

TEST_F(NodesTest, ChunkFetchErrorsAreNotRetriedByTheCheck) {
  start_nodes(1);
  auto set = make_set(urls());
  // A well-formed hash, 64 lowercase hex characters, that no node has.
  const std::string hash(64, 'a');
  auto missing = set.fetch_chunk(hash, 100);
  ASSERT_FALSE(missing);
  // A 404 ends the chunk fetch with no re-download, unlike a damaged chunk.
  EXPECT_EQ(missing.error().message, fmt::format("GET chunks/aa/{}.zst: http 404", hash));
  EXPECT_EQ(node(0).request_count(format::chunk_path(hash)), 1);

  // Path traversal, uppercase hex, a wrong length and the empty string are all refused before any
  // request.
  for (const std::string& bad : {std::string("../../etc/passwd"), std::string(64, 'A'), std::string(63, 'a'), std::string()}) {
    auto refused = set.fetch_chunk(bad, 100);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "invalid chunk hash " + bad);
  }
  // Only the first, valid hash reached the node.
  EXPECT_EQ(node(0).requests().size(), 1u);
}

// HTTPS checks the server's certificate against the system's store: a loopback
// server with a self-signed certificate is refused.
TEST_F(NodesTest, UntrustedCertificateIsRefused) {
  const auto cert = dir_ / "cert.pem", key = dir_ / "key.pem";
  const auto made = test::run_program("/usr/bin/openssl",
                                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                       "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                                       "subjectAltName=IP:127.0.0.1", "-keyout", key.string(), "-out", cert.string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  httplib::SSLServer server(cert.c_str(), key.c_str());
  server.Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("feed", "text/plain"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(1ms);

  auto set = make_set({fmt::format("https://127.0.0.1:{}/v2/updates", port)});
  auto body = set.fetch(kPath);
  // Stopping and joining before the asserts keeps a failed assert from leaving a joinable thread,
  // whose destruction would call std::terminate.
  server.stop();
  listener.join();
  ASSERT_FALSE(body);
  // The refused certificate surfaces as a network error on the request.
  EXPECT_THAT(body.error().message, StartsWith(fmt::format("GET {}: network: SSL certificate problem", kPath)));
}

// The real waits, once: a lone failing node is asked four times, 1 s, 3 s and 9 s apart.
TEST_F(NodesTest, RealRetryScheduleWaitsOneThreeNineSeconds) {
  start_nodes(1);
  node(0).fail(kPath, 500);
  // Built without options, so the default waits really sleep.
  NodeSet set({urls()[0]});
  ASSERT_FALSE(set.fetch(kPath));

  const auto requests = node(0).requests();
  ASSERT_EQ(requests.size(), 4u);
  for (std::size_t i = 1; i < requests.size(); ++i) {
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(requests[i].at - requests[i - 1].at);
    const long expected = std::array<long, 3>{1000, 3000, 9000}[i - 1];
    EXPECT_GE(gap.count(), expected) << "wait " << i;
    // 900 ms of slack covers request handling while keeping each gap below the next step of the
    // schedule.
    EXPECT_LT(gap.count(), expected + 900) << "wait " << i;
  }
}

}  // namespace
}  // namespace upd::engine
