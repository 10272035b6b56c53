// `quolatalk-publish upload` and `status` against the three kinds of remote a node
// goes to, all on this machine through the real rclone: a folder, `rclone serve
// webdav` (no file times) and s3rver behind rclone's S3 backend.
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/rclone_server.h"
#include "tests/support/release_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace upd::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One remote of a kind, started for the test.
struct Remote {
  std::string kind;
  std::string name;  // the rclone remote
  // Set only for the webdav kind, and s3 only for the s3 kind; a folder remote needs no running
  // server, so both stay empty.
  std::unique_ptr<RcloneServer> webdav;
  std::unique_ptr<S3Server> s3;
};

// The parameter is the remote kind; SetUp treats "folder" and "webdav" by name and any other value
// as s3.
class RemoteStatusTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    remote_.kind = GetParam();
    if (remote_.kind == "folder") {
      // A folder remote is a plain local path that nothing creates here, unlike the served kinds
      // whose root directory is made first.
      remote_.name = (dir_ / "hosted/v2/updates").string();
    } else if (remote_.kind == "webdav") {
      fs::create_directories(dir_ / "hosted");
      remote_.webdav = std::make_unique<RcloneServer>("webdav", dir_ / "hosted");
      // The path after the URL puts uploads under hosted/v2/updates, the same place the folder
      // kind uses.
      remote_.name = fmt::format(":webdav,url='{}':v2/updates", remote_.webdav->url());
    } else {
      std::string why;
      const auto script = S3Server::find(&why);
      // GTEST_SKIP in SetUp stops the test body from running, so a machine without s3rver reports
      // a skip with the reason instead of a failure.
      if (!script) GTEST_SKIP() << why;
      fs::create_directories(dir_ / "hosted");
      remote_.s3 = std::make_unique<S3Server>(*script, dir_ / "hosted");
      remote_.name = remote_.s3->remote("v2/updates");
    }
  }

  // Every run gets the node's root after the command, then the caller's flags; the S3 client
  // options are passed for all kinds, not only s3.
  ProgramRun tool(const std::string& command, std::vector<std::string> extra) {
    std::vector<std::string> args = {command, "--root", (dir_ / "node").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program(UPD_PUBLISH_EXE, args, s3_client_options());
  }

  json status() {
    auto run = tool("status", {"--remote", remote_.name, "--json"});
    EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 2) << run.err;
    // With exceptions off, bad output yields a discarded value instead of a throw, so the failure
    // message can show the raw text.
    auto parsed = json::parse(run.out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << run.out;
    EXPECT_EQ(parsed.value("in_sync", false), run.exit_code == 0) << run.out;
    return parsed;
  }

  void upload() {
    auto run = tool("upload", {"--to", remote_.name});
    // A fatal assertion in a helper returns only from upload, not from the test that called it.
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  }

  TempDir dir_;
  // Declared after dir_, so the temporary directory exists before the fixture is built inside it.
  ReleaseFixture node_{dir_ / "node"};
  Remote remote_;
  // second_ differs from first_ only in quolatalk.exe (seed 3 against 1); data.bin has the same
  // bytes in both releases.
  TreeSpec first_{{"quolatalk.exe", seeded_bytes(300000, 1)}, {"data.bin", seeded_bytes(100000, 2)}};
  TreeSpec second_{{"quolatalk.exe", seeded_bytes(300000, 3)}, {"data.bin", seeded_bytes(100000, 2)}};
};

TEST_P(RemoteStatusTest, StatusShowsWhatAnUploadLeavesLive) {
  node_.publish("stable", 1, "1.0.1", first_);

  // Nothing uploaded yet: the remote is empty, every file is missing there.
  json before = status();
  EXPECT_FALSE(before["in_sync"]);
  ASSERT_EQ(before["channels"].size(), 1u) << before.dump();
  EXPECT_EQ(before["channels"][0]["local"]["latest"], 1);
  // No feed is on the remote yet, so there is no live state to report.
  EXPECT_TRUE(before["channels"][0]["live"].is_null());
  EXPECT_EQ(before["channels"][0]["missing"],
            json({"stable/feed-win32-x64.json", "stable/feed-win32-x64.json.sig", "stable/manifest-1-win32-x64.json",
                  "stable/manifest-1-win32-x64.json.sig"}))
      << before.dump();
  EXPECT_FALSE(before["chunks_and_patches"]["missing"].empty());

  upload();
  json live = status();
  EXPECT_TRUE(live["in_sync"]) << live.dump();
  EXPECT_EQ(live["channels"][0]["live"]["latest"], 1);
  EXPECT_TRUE(live["channels"][0]["live_signature_ok"]);
  EXPECT_TRUE(live["channels"][0]["live_is_local"]);

  // A release not uploaded yet: the live feed is behind, its files are missing.
  node_.publish("stable", 2, "1.0.2", second_, [](publisher::ReleaseOptions& o) { o.expires_in_days = 7; });
  json behind = status();
  const json& stable = behind["channels"][0];
  EXPECT_EQ(stable["local"]["latest"], 2);
  EXPECT_TRUE(stable["local"]["expires"].is_string());
  EXPECT_EQ(stable["live"]["latest"], 1);
  EXPECT_TRUE(stable["live"]["expires"].is_null());
  EXPECT_FALSE(stable["live_is_local"]);
  // The feed and its signature exist on both sides with different contents, while build 2's
  // manifest pair exists only locally.
  EXPECT_EQ(stable["differ"], json({"stable/feed-win32-x64.json", "stable/feed-win32-x64.json.sig"})) << behind.dump();
  EXPECT_EQ(stable["missing"], json({"stable/manifest-2-win32-x64.json", "stable/manifest-2-win32-x64.json.sig"}))
      << behind.dump();
  auto text = tool("status", {"--remote", remote_.name});
  EXPECT_EQ(text.exit_code, 2);
  EXPECT_TRUE(text.out.starts_with("stable win32-x64: local latest 2, expires ")) << text.out;
  // The counts in the text match the JSON above: 2 missing manifests, 2 differing feed files,
  // nothing extra.
  EXPECT_NE(text.out.find("; live latest 1; the live feed differs from the local one; 2 missing, 0 extra, 2 differing "
                          "files\n  missing on the remote: stable/manifest-2-win32-x64.json\n"),
            std::string::npos)
      << text.out;
  EXPECT_TRUE(text.out.ends_with("the remote differs from the node\n")) << text.out;

  upload();
  EXPECT_TRUE(status()["in_sync"]);
  // A file only the remote holds (a build pruned locally) is extra.
  fs::remove(dir_ / "node/stable/manifest-1-win32-x64.json.sig");
  json extra = status();
  EXPECT_EQ(extra["channels"][0]["extra"], json({"stable/manifest-1-win32-x64.json.sig"})) << extra.dump();
}

INSTANTIATE_TEST_SUITE_P(Remotes, RemoteStatusTest, ::testing::Values("folder", "webdav", "s3"),
                         [](const auto& info) { return info.param; });

TEST(RemoteStatus, AnUnreachableRemoteIsAnError) {
  TempDir dir;
  ReleaseFixture node(dir / "node");
  node.publish("stable", 1, "1.0.1", {{"quolatalk.exe", "app"}});
  // No server is started on this loopback port, so rclone check cannot reach the remote; the tool
  // must exit 1 with the error on stderr and nothing on stdout.
  auto run = run_program(UPD_PUBLISH_EXE, {"status", "--root", (dir / "node").string(), "--remote",
                                           fmt::format(":webdav,url='http://127.0.0.1:{}':", free_loopback_port())});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.err.starts_with("error: status: rclone check exited with ")) << run.err;
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace upd::test
