/*
 * Checks fetch_feed against loopback nodes that all serve one published release (build 3 of
 * "stable"). Each case builds its own node set, lets its fault corrupt some nodes, and fetches the
 * win32-x64 feed with a list of trusted keys. It then checks whether build 3 was found, how a
 * failure is worded and how often each node was asked for the feed.
 */
#include "updater/net/release_fetch.h"

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "format/sign.h"
#include "tests/support/release_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_node.h"

namespace upd::engine {
namespace {

using test::TestNode;

// Per-node request counts are taken on this path, and failure messages start with it or with the
// signature path.
constexpr std::string_view kFeed = "stable/feed-win32-x64.json";
constexpr std::string_view kSignature = "stable/feed-win32-x64.json.sig";

// A feed and its signature are replaced one after the other, and a cache may hold
// them apart: a pair that does not match is fetched again, then from the other nodes.
TEST(FetchFeed, AMismatchedPairIsFetchedAgainThenFromTheNextNode) {
  test::TempDir dir;
  test::ReleaseFixture release(dir / "node");
  release.publish("stable", 3, "1.0.3", {{"quolatalk.exe", "app"}});
  // A freshly generated public key that did not sign the release, so a sound pair still fails
  // verification against it.
  const std::string stranger = format::public_key_of(format::generate_signing_key()->private_key_pem).value();

  struct Case {
    std::string name;
    std::size_t nodes;
    std::function<void(std::vector<std::unique_ptr<TestNode>>&)> fault;
    bool found;
    // For example, {2, 1} means node 0 was asked twice (the first fetch and the refetch), then
    // node 1 once; {1, 0} means node 1 was never reached.
    std::vector<int> feed_requests;  // per node
    std::vector<std::string> keys = {};  // default: the node's own key
  } cases[] = {
      {"feed changed under the signature once", 1, [](auto& n) { n[0]->corrupt(kFeed, 1); }, true, {2}},
      {"signature half-written once", 1, [](auto& n) { n[0]->corrupt(kSignature, 1); }, true, {2}},
      {"a node that keeps a stale pair, another that is sound", 2, [](auto& n) { n[0]->corrupt(kFeed); }, true,
       {2, 1}},
      {"the only node keeps a stale pair", 1, [](auto& n) { n[0]->corrupt(kFeed); }, false, {2}},
      {"every node keeps a stale pair", 2,
       [](auto& n) {
         n[0]->corrupt(kSignature);
         n[1]->corrupt(kSignature);
       },
       false, {2, 1}},
      {"a sound pair signed by an untrusted key", 2, [](auto&) {}, false, {2, 1}, {stranger}},
      {"a sound pair", 2, [](auto&) {}, true, {1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<TestNode>> nodes;
    std::vector<std::string> urls;
    for (std::size_t i = 0; i < c.nodes; ++i) {
      nodes.push_back(std::make_unique<TestNode>(dir / "node"));
      urls.push_back(nodes.back()->base_url());
    }
    c.fault(nodes);
    NodeSet set(urls);
    // An empty key list in a case means the release's own key.
    auto feed = fetch_feed(set, "stable", "win32-x64", c.keys.empty() ? std::vector{release.public_key()} : c.keys);
    if (c.found) {
      ASSERT_TRUE(feed) << feed.error().message;
      ASSERT_TRUE(*feed && (*feed)->latest);
      EXPECT_EQ((*feed)->latest->build, 3u);
    } else {
      ASSERT_FALSE(feed);
      // Each find()==0 checks that the message starts with that text; a rejected pair may be
      // reported either way.
      const bool signature = feed.error().message.find("stable/feed-win32-x64.json: signature verification failed") == 0;
      const bool utf8 = feed.error().message.find("stable/feed-win32-x64.json.sig: not utf-8") == 0;
      EXPECT_TRUE(signature || utf8) << feed.error().message;
    }
    // The node index is streamed so a failure names the node.
    for (std::size_t i = 0; i < c.nodes; ++i) EXPECT_EQ(nodes[i]->request_count(kFeed), c.feed_requests[i]) << i;
  }
}

}  // namespace
}  // namespace upd::engine
