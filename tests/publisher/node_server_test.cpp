/*
 * Tests NodeServer, which serves a node folder over HTTP below the base path /v2/updates. Each
 * test starts a server on a loopback address with port 0, reads the chosen address back from
 * base_url, and makes requests with an httplib client or with raw sockets. The checks cover which
 * file kinds are served, and that paths which leave the folder through dot-dot segments, links or
 * odd spellings answer 404. They also cover 405 for methods other than GET, slow or silent
 * clients, and the bracketed IPv6 form of the URL. The connect_to, Tricklers and closed_within
 * helpers drive clients that an HTTP library cannot imitate.
 */
#include "publisher/node_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <httplib.h>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace upd::publisher {
namespace {

// A 64-character name that starts with "ab", matching the chunk layout chunks/<first two
// characters>/<name>.zst used below.
const std::string kHash = "ab" + std::string(62, '0');

TEST(NodeServer, ServesTheFolderBelowTheBasePathAndNothingElse) {
  test::TempDir dir;
  test::write_text(dir / "node/stable/feed-win32-x64.json", "{}");
  test::write_text(dir / "node/chunks/ab" / (kHash + ".zst"), "chunk");
  test::write_text(dir / "secret.txt", "outside the node");
  // A file link to a file outside the node, and a folder link from inside the node back to the
  // test folder's top; a plain path join would reach secret.txt through either, so both must
  // answer 404 below.
  std::filesystem::create_symlink(dir / "secret.txt", dir / "node/stable/link.json");
  std::filesystem::create_directory_symlink(dir.path(), dir / "node/up");

  NodeServer server(dir / "node");
  // Port 0 lets the system pick a free port, and base_url reports the port it picked.
  ASSERT_TRUE(server.start("127.0.0.1", 0));
  const std::string base = server.base_url();
  ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
  ASSERT_TRUE(base.ends_with("/v2/updates"));
  httplib::Client client(base.substr(0, base.size() - std::string("/v2/updates").size()));

  auto feed = client.Get("/v2/updates/stable/feed-win32-x64.json");
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed->status, 200);
  EXPECT_EQ(feed->body, "{}");
  EXPECT_EQ(client.Get("/v2/updates/chunks/ab/" + kHash + ".zst")->body, "chunk");

  // A missing file, a folder with and without its slash, raw and percent-encoded dot-dot segments,
  // both links, a path outside the base path and a doubled slash; each must give 404 and none may
  // leak the outside file's text.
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
  // HEAD is refused like POST, and the Allow header names GET as the one accepted method.
  auto head = client.Head("/v2/updates/stable/feed-win32-x64.json");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 405);
  EXPECT_EQ(head->get_header_value("Allow"), "GET");
  server.stop();
}

TEST(NodeServer, ServesOnlyTheNodesOwnKindsOfFiles) {
  test::TempDir dir;
  // A second 64-character name whose folder "cd" differs from the chunk one, for the patches
  // folder.
  const std::string other = "cd" + std::string(62, '1');
  const char* served[] = {
      "stable/feed-win32-x64.json",  "stable/feed-win32-x64.json.sig", "stable/manifest-12-win32-x64.json",
      "stable/manifest-12-win32-x64.json.sig", "beta/notes-12.json", "beta/notes-12.json.sig"};
  const std::string content[] = {"chunks/ab/" + kHash + ".zst", "patches/cd/" + other + ".zst"};
  // What a careless release engineer leaves in the node folder.
  const std::string hidden[] = {
      "release-signing-key.pem", "stable/release-signing-key.pem", ".env", "stable/.feed-win32-x64.json",
      ".git/feed-x.json", "stable/feed-win32-x64.json.tmp", "stable/feed-win32-x64.json.sig.tmp",
      "stable/notes-12.json~", "stable/notes-x.json", "stable/manifest-12.json", "stable/manifest--win32-x64.json",
      "stable/feed-.json", "stable/readme.txt", "chunks/ab/abc.zst", "chunks/cd/" + kHash + ".zst",
      "chunks/ab/" + kHash + ".zst.tmp", "chunks/AB/" + std::string(64, 'A') + ".zst", "patches/readme.txt",
      "chunks/feed-x.json", "feed-win32-x64.json", "stable/sub/feed-win32-x64.json", ".hidden/feed-win32-x64.json"};
  // Each served file holds its own path as content, so the body check below shows that the
  // requested file is the one that answered.
  for (const char* path : served) test::write_text(dir / "node" / path, path);
  for (const auto& path : content) test::write_text(dir / "node" / path, path);
  for (const auto& path : hidden) test::write_text(dir / "node" / path, "secret");

  NodeServer server(dir / "node");
  ASSERT_TRUE(server.start("127.0.0.1", 0));
  const std::string base = server.base_url();
  httplib::Client client(base.substr(0, base.size() - std::string("/v2/updates").size()));
  // The expected 200 list is the signed documents plus the chunk and the patch.
  std::vector<std::string> ok(std::begin(served), std::end(served));
  ok.insert(ok.end(), std::begin(content), std::end(content));
  for (const auto& path : ok) {
    SCOPED_TRACE(path);
    auto response = client.Get("/v2/updates/" + path);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, path);
  }
  for (const auto& path : hidden) {
    SCOPED_TRACE(path);
    auto response = client.Get("/v2/updates/" + path);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 404);
    // The 404 body must not carry the file's content, not even in an error page.
    EXPECT_EQ(response->body.find("secret"), std::string::npos);
  }
}

// A raw loopback connection to the server, for clients no HTTP library would be.
int connect_to(int port) {
  // A refused connection fails the current test through EXPECT_EQ, but the descriptor is still
  // returned so that the caller can go on.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

int port_of(const NodeServer& server) {
  const std::string base = server.base_url();
  return std::stoi(base.substr(base.rfind(':') + 1));
}

// Clients that send their request head one line at a time, until told to stop.
class Tricklers {
 public:
  // Each connection sends only the request line and never the blank line that ends the head. The
  // thread then adds one header line to every connection each 100 ms, so the server keeps seeing
  // bytes on a head that never completes.
  Tricklers(int port, int count) {
    for (int i = 0; i < count; ++i) {
      fds_.push_back(connect_to(port));
      send_text(fds_.back(), "GET /v2/updates/stable/feed-win32-x64.json HTTP/1.1\r\n");
    }
    thread_ = std::thread([this] {
      while (!stop_) {
        for (int fd : fds_) send_text(fd, "X-Slow: 1\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  // The flag is set and the thread joined before the descriptors are closed, so the thread never
  // sends on a closed or reused descriptor.
  ~Tricklers() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_) ::close(fd);
  }
  const std::vector<int>& fds() const { return fds_; }

 private:
  // MSG_NOSIGNAL makes a send on a connection the server has already closed return an error
  // instead of raising SIGPIPE and ending the test process; the result is ignored because the
  // server closing is what the tests expect.
  static void send_text(int fd, const std::string& text) { (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }
  std::vector<int> fds_;
  // Atomic because the destructor writes it while the sending thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Whether the server ends the connection within `limit` (reads and drops what it sends).
bool closed_within(int fd, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  char buffer[256];
  while (std::chrono::steady_clock::now() < until) {
    pollfd entry{fd, POLLIN, 0};
    // Waits at most 100 ms per round so the deadline is checked often; a timeout or poll error
    // just starts the next round.
    if (::poll(&entry, 1, 100) <= 0) continue;
    // A zero return is an orderly close and a negative one an error such as a reset; both count as
    // closed. Data such as an error response is dropped and the loop continues.
    if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
  }
  return false;
}

TEST(NodeServer, SlowClientsNeitherHoldUpOthersNorKeepTheirConnection) {
  test::TempDir dir;
  test::write_text(dir / "node/stable/feed-win32-x64.json", "{}");
  {
    // Twelve connections stay stuck in their request head for up to five minutes; a normal GET
    // must still be answered within the 20 s read timeout, so stuck heads must not hold every
    // worker.
    SCOPED_TRACE("more trickling clients than a small pool has threads");
    NodeServerLimits patient;
    patient.request_time = std::chrono::minutes(5);
    NodeServer server(dir / "node", patient);
    ASSERT_TRUE(server.start("127.0.0.1", 0));
    Tricklers slow(port_of(server), 12);
    httplib::Client client("127.0.0.1", port_of(server));
    client.set_read_timeout(std::chrono::seconds(20));
    auto feed = client.Get("/v2/updates/stable/feed-win32-x64.json");
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->body, "{}");
  }
  {
    SCOPED_TRACE("a request head that does not arrive in time");
    NodeServerLimits strict;
    // With a 500 ms limit on the whole head, trickling clients are cut off even though bytes keep
    // coming, and a client that sends nothing is cut off as well.
    strict.request_time = std::chrono::milliseconds(500);
    strict.io_timeout = std::chrono::seconds(1);
    NodeServer server(dir / "node", strict);
    ASSERT_TRUE(server.start("127.0.0.1", 0));
    Tricklers slow(port_of(server), 2);
    for (int fd : slow.fds()) EXPECT_TRUE(closed_within(fd, std::chrono::seconds(20)));
    const int silent = connect_to(port_of(server));
    EXPECT_TRUE(closed_within(silent, std::chrono::seconds(20)));
    ::close(silent);
  }
}

TEST(NodeServer, WritesAnIpv6HostInBrackets) {
  test::TempDir dir;
  test::write_text(dir / "node/stable/feed-win32-x64.json", "{}");
  NodeServer server(dir / "node");
  // Binding ::1 fails on machines without IPv6 loopback, so the test is skipped there rather than
  // failed.
  if (!server.start("::1", 0)) GTEST_SKIP() << "no IPv6 loopback on this machine";
  const std::string base = server.base_url();
  // An IPv6 host needs brackets in a URL, or its colons would be read as the port separator.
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
