// `quolatalk-publish serve` as a developer runs it: a real process serving a
// published node folder until it is told to stop.
#include <signal.h>

#include <chrono>
#include <regex>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include <gtest/gtest.h>

#include "tests/support/release_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace upd::test {
namespace {

namespace fs = std::filesystem;

// The first line the server prints: its base URL (waits up to ten seconds for it).
std::string printed_line(const BackgroundProgram& server) {
  std::string out = server.out_so_far();
  for (int i = 0; i < 1000 && out.find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    out = server.out_so_far();
  }
  return out;
}

// "http://127.0.0.1:{port}/v2/updates\n" -> the port, or 0.
int served_port(const std::string& line) {
  std::smatch match;
  if (!std::regex_match(line, match, std::regex(R"(http://127\.0\.0\.1:([0-9]+)/v2/updates\n)"))) return 0;
  return std::stoi(match[1].str());
}

TEST(PublishServe, ServesAPublishedNodeUntilSigterm) {
  TempDir dir;
  ReleaseFixture release(dir / "node");
  release.publish("stable", 3, "1.0.0", {{"quolatalk.exe", seeded_bytes(300000, 5)}, {"readme.txt", "hi"}});
  fs::path chunk;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "node/chunks"))
    if (entry.is_regular_file()) chunk = entry.path();
  ASSERT_FALSE(chunk.empty());

  BackgroundProgram server(UPD_PUBLISH_EXE,
                           {"serve", "--root", (dir / "node").string(), "--bind", "127.0.0.1", "--port", "0"});
  const std::string line = printed_line(server);
  const int port = served_port(line);
  ASSERT_GT(port, 0) << line;
  httplib::Client client("127.0.0.1", port);

  for (const fs::path& relative : {fs::path("stable/feed-win32-x64.json"), fs::path("stable/feed-win32-x64.json.sig"),
                                  chunk.lexically_relative(dir / "node")}) {
    SCOPED_TRACE(relative.string());
    auto got = client.Get("/v2/updates/" + relative.generic_string());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_TRUE(got->body == read_text(dir / "node" / relative));  // no dump of binary bodies
  }
  auto missing = client.Get("/v2/updates/stable/feed-linux-x64.json");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  auto head = client.Head("/v2/updates/stable/feed-win32-x64.json");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 405);
  EXPECT_EQ(head->get_header_value("Allow"), "GET");

  server.kill_now(SIGTERM);
  const auto stopped = server.wait();
  EXPECT_EQ(stopped.exit_code, 0);
  EXPECT_EQ(stopped.out, line);
  EXPECT_EQ(stopped.err, "");
}

TEST(PublishServe, RefusesAMissingRootAndATakenPortThenStopsOnCtrlC) {
  TempDir dir;
  fs::create_directories(dir / "node");
  BackgroundProgram first(UPD_PUBLISH_EXE, {"serve", "--root", (dir / "node").string()});
  const std::string line = printed_line(first);
  const int port = served_port(line);  // 127.0.0.1 and a free port unless told otherwise
  ASSERT_GT(port, 0) << line;

  // A second node must not share the port (and split the requests with the first).
  BackgroundProgram second(UPD_PUBLISH_EXE, {"serve", "--root", (dir / "node").string(), "--port",
                                             std::to_string(port)});
  const auto ended = second.wait_at_most(std::chrono::seconds(10));
  ASSERT_TRUE(ended) << "a second server runs on port " << port << ": " << second.out_so_far();
  const ProgramRun& taken = *ended;
  EXPECT_EQ(taken.exit_code, 1);
  EXPECT_TRUE(taken.err.starts_with(fmt::format("error: bind 127.0.0.1:{}: address in use or not available\n", port)))
      << taken.err;
  EXPECT_EQ(taken.out, "");

  auto no_root = run_program(UPD_PUBLISH_EXE, {"serve", "--root", (dir / "absent").string()});
  EXPECT_EQ(no_root.exit_code, 1);
  EXPECT_TRUE(no_root.err.starts_with(fmt::format("error: serve: {} is not a directory\n", (dir / "absent").string())))
      << no_root.err;
  EXPECT_FALSE(fs::exists(dir / "absent"));

  first.kill_now(SIGINT);
  const auto stopped = first.wait();
  EXPECT_EQ(stopped.exit_code, 0);
  EXPECT_EQ(stopped.out, line);
}

}  // namespace
}  // namespace upd::test
