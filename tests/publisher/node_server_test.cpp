#include "publisher/node_server.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace upd::publisher {
namespace {

TEST(NodeServer, ServesTheFolderBelowTheBasePathAndNothingElse) {
  test::TempDir dir;
  test::write_text(dir / "node/stable/feed-win32-x64.json", "{}");
  test::write_text(dir / "node/chunks/ab/abc.zst", "chunk");
  test::write_text(dir / "secret.txt", "outside the node");
  std::filesystem::create_symlink(dir / "secret.txt", dir / "node/stable/link.json");
  std::filesystem::create_directory_symlink(dir.path(), dir / "node/up");

  NodeServer server(dir / "node");
  ASSERT_TRUE(server.start("127.0.0.1", 0));
  const std::string base = server.base_url();
  ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
  ASSERT_TRUE(base.ends_with("/v2/updates"));
  httplib::Client client(base.substr(0, base.size() - std::string("/v2/updates").size()));

  auto feed = client.Get("/v2/updates/stable/feed-win32-x64.json");
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed->status, 200);
  EXPECT_EQ(feed->body, "{}");
  EXPECT_EQ(client.Get("/v2/updates/chunks/ab/abc.zst")->body, "chunk");

  for (const char* path : {"/v2/updates/stable/absent.json", "/v2/updates/stable/", "/v2/updates/stable",
                           "/v2/updates/../secret.txt", "/v2/updates/stable/%2e%2e/%2e%2e/secret.txt",
                           "/v2/updates/stable/link.json", "/v2/updates/up/secret.txt", "/stable/feed-win32-x64.json",
                           "/v2/updates//stable/feed-win32-x64.json"}) {
    SCOPED_TRACE(path);
    auto response = client.Get(path);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 404);
    EXPECT_EQ(response->body.find("outside"), std::string::npos);
  }
  auto post = client.Post("/v2/updates/stable/feed-win32-x64.json", "x", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  auto head = client.Head("/v2/updates/stable/feed-win32-x64.json");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 405);
  EXPECT_EQ(head->get_header_value("Allow"), "GET");
  server.stop();
}

TEST(NodeServer, WritesAnIpv6HostInBrackets) {
  test::TempDir dir;
  test::write_text(dir / "node/stable/feed-win32-x64.json", "{}");
  NodeServer server(dir / "node");
  if (!server.start("::1", 0)) GTEST_SKIP() << "no IPv6 loopback on this machine";
  const std::string base = server.base_url();
  ASSERT_TRUE(base.starts_with("http://[::1]:")) << base;
  ASSERT_TRUE(base.ends_with("/v2/updates")) << base;
  // The printed URL is one a client can use as it stands.
  const std::string origin = base.substr(0, base.size() - std::string("/v2/updates").size());
  httplib::Client client(origin);
  auto feed = client.Get("/v2/updates/stable/feed-win32-x64.json");
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed->body, "{}");
  server.stop();
}

}  // namespace
}  // namespace upd::publisher
