// `quolatalk-publish upload` against remotes on this machine: a folder, and a folder
// served by `rclone serve webdav` on loopback, through the real rclone.
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "format/sign.h"
#include "publisher/controls.h"
#include "publisher/upload.h"
#include "tests/support/rclone_server.h"
#include "tests/support/release_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace upd::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kRclone = "/usr/bin/rclone";

// `rclone serve webdav` of a folder: WebDAV keeps no file times, which is what makes
// signatures of one size hard to upload.
class WebdavServer {
 public:
  explicit WebdavServer(const fs::path& folder) : server_("webdav", folder) {}
  std::string remote(const std::string& extra = "") const {
    return fmt::format(":webdav,url='{}'{}:", server_.url(), extra);
  }

 private:
  RcloneServer server_;
};

class UploadTest : public ::testing::Test {
 protected:
  UploadTest() {
    node_.publish("stable", 1, "1.0.0", {{"quolatalk.exe", seeded_bytes(200000, 1)}, {"data.bin", "data"}});
  }

  ProgramRun upload(const std::string& remote, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"upload", "--root", (dir_ / "node").string(), "--to", remote};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program(UPD_PUBLISH_EXE, args);
  }

  // What clients read: the node's files without the publisher's own records.
  std::map<std::string, std::string> served_files() const {
    auto files = files_below(dir_ / "node");
    std::erase_if(files, [](const auto& f) {
      return f.first == "trusted-keys.txt" || f.first.find("/builds-") != std::string::npos ||
             f.first.ends_with("/settings.json");
    });
    return files;
  }

  // A stand-in for rclone that runs `script` (sh) with rclone's arguments in "$@".
  fs::path fake_rclone(const std::string& script) {
    const fs::path path = dir_ / fmt::format("rclone-{}", ++fakes_);
    write_text(path, "#!/bin/sh\n" + script);
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  TempDir dir_;
  ReleaseFixture node_{dir_ / "node"};
  int fakes_ = 0;
};

TEST_F(UploadTest, ChangedSignaturesOfOneSizeReachAWebdavRemote) {
  const fs::path hosted = dir_ / "hosted";
  fs::create_directories(hosted);
  WebdavServer webdav(hosted);
  auto first = upload(webdav.remote());
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(files_below(hosted), served_files());

  // A key rotation re-signs every document: new signatures of the same 88 bytes.
  publisher::ChannelTarget stable;
  stable.signing_key = format::generate_signing_key().value().private_key_pem;
  stable.root = dir_ / "node";
  stable.channel = "stable";
  ASSERT_TRUE(publisher::resign_channel(stable));
  auto second = upload(webdav.remote(), {"--pubkey", stable.signing_key.public_key().value()});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(files_below(hosted), served_files());
  EXPECT_EQ(second.out, fmt::format("upload: chunks ...\nupload: manifests ...\nupload: feeds ...\nuploaded {} to {}\n",
                                    (dir_ / "node").string(), webdav.remote()));
}

TEST_F(UploadTest, ANodeWithProblemsIsNotSentAtAll) {
  fs::path chunk;
  for (const auto& entry : fs::recursive_directory_iterator(dir_ / "node/chunks"))
    if (entry.is_regular_file()) chunk = entry.path();
  write_text(chunk, "damaged");
  const fs::path remote = dir_ / "remote";
  auto run = upload(remote.string());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.err.starts_with("error: upload: the node has 1 problems; nothing was sent:\nchunk ")) << run.err;
  EXPECT_EQ(run.err.find("hint:"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(remote));
}

TEST_F(UploadTest, FailingPhasesEndTheUploadWithAnError) {
  const fs::path remote = dir_ / "remote";
  struct Case {
    std::string name;
    std::string script;
    std::string error;
  } cases[] = {
      {"rclone fails to copy the chunks", "exit 5\n", "error: upload phase chunks: rclone exited with 5\n"},
      {"the remote differs after the copy",
       fmt::format("[ \"$1\" = check ] && exit 1\nexec {} \"$@\"\n", kRclone),
       "error: upload phase chunks: the remote differs from the node after the copy (rclone check exited with 1)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(remote);
    auto run = upload(remote.string(), {"--rclone", fake_rclone(c.script).string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.err.ends_with(c.error)) << run.err;  // after whatever rclone printed
    EXPECT_FALSE(fs::exists(remote / "stable/feed-win32-x64.json"));
  }
}

TEST_F(UploadTest, AStoppedUploadStopsItsRcloneAndAReleaseWaitsForTheUpload) {
  const fs::path remote = dir_ / "remote";
  const fs::path started = dir_ / "rclone-started";
  // The first copy announces its process and then takes its time.
  const auto slow = fake_rclone(fmt::format("echo $$ > '{0}.tmp' && mv '{0}.tmp' '{0}'\nexec sleep 60\n", started.string()));
  const auto wait_for_start = [&] {
    for (int i = 0; i < 2000 && !fs::exists(started); ++i) std::this_thread::sleep_for(10ms);
    return fs::exists(started) ? std::stoi(read_text(started)) : 0;
  };

  {
    SCOPED_TRACE("a release during an upload waits for it");
    const auto key = dir_ / "k.pem";
    write_text(key, node_.private_key_pem());
    make_tree(dir_ / "tree2", {{"quolatalk.exe", "2"}});
    BackgroundProgram uploading(UPD_PUBLISH_EXE, {"upload", "--root", (dir_ / "node").string(), "--to",
                                                  remote.string(), "--rclone", slow.string()});
    const int rclone = wait_for_start();
    ASSERT_GT(rclone, 0);
    BackgroundProgram release(UPD_PUBLISH_EXE, {"release", "--key", key.string(), "--root", (dir_ / "node").string(),
                                                "--channel", "stable", "--build", "2", "--version", "1.0.2", "--from",
                                                (dir_ / "tree2").string(), "--level", "1"});
    EXPECT_FALSE(release.wait_at_most(1500ms)) << "the release did not wait for the upload";
    EXPECT_EQ(read_text(dir_ / "node/stable/feed-win32-x64.json").find("\"build\": 2"), std::string::npos);

    // Stopping the upload stops the rclone it runs, and the upload fails.
    uploading.kill_now(SIGTERM);
    const auto stopped = uploading.wait();
    EXPECT_EQ(stopped.exit_code, 1);
    EXPECT_NE(stopped.err.find("error: upload phase chunks: stopped by signal 15"), std::string::npos) << stopped.err;
    EXPECT_TRUE(::kill(rclone, 0) != 0 && errno == ESRCH) << "rclone " << rclone << " still runs";
    const auto released = release.wait();
    EXPECT_EQ(released.exit_code, 0) << released.err;
    EXPECT_NE(released.err.find("waiting for another command working in"), std::string::npos) << released.err;
  }
}

TEST_F(UploadTest, ADryRunCopiesNothingAndPrintsNoSecret) {
  const fs::path hosted = dir_ / "hosted";
  fs::create_directories(hosted);
  WebdavServer webdav(hosted);
  const std::string remote = webdav.remote(",bearer_token='s3cr3t-t0ken'");
  auto run = upload(remote, {"--dry-run"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(files_below(hosted).empty());
  EXPECT_EQ(run.out.find("s3cr3t"), std::string::npos) << run.out;
  EXPECT_TRUE(run.out.ends_with(fmt::format("dry run: nothing was uploaded to {}\n",
                                            webdav.remote(",bearer_token='***'"))))
      << run.out;
}

TEST(PrintableRemote, HidesSecretsOfRemotes) {
  struct Case {
    std::string remote, printed;
  } cases[] = {
      {"s3:bucket/v2/updates", "s3:bucket/v2/updates"},
      {"/srv/node", "/srv/node"},
      {":s3,access_key_id=AKIA,secret_access_key=abc/def:bucket", ":s3,access_key_id=***,secret_access_key=***:bucket"},
      {":webdav,url='https://u:pw@host/dav',user=u,pass='obscured':", ":webdav,url='https://u:***@host/dav',user=u,pass='***':"},
      {":webdav,url='https://host/dav',bearer_token=\"t\":x", ":webdav,url='https://host/dav',bearer_token=\"***\":x"},
  };
  for (const auto& c : cases) EXPECT_EQ(publisher::printable_remote(c.remote), c.printed) << c.remote;
}

}  // namespace
}  // namespace upd::test
