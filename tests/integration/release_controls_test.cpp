// The release tool's rollout controls end to end: quolatalk-publish changes a node,
// a loopback node serves it, and the real updater acts on what it finds.
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "format/feed.h"
#include "format/manifest.h"
#include "format/sign.h"
#include "publisher/node_server.h"
#include "tests/support/rclone_server.h"
#include "tests/support/release_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_node.h"
#include "updater/base/config.h"

namespace upd::test {
namespace {

namespace fs = std::filesystem;

// Runs the release tool executable without private user folders and captures its exit code and
// streams.
ProgramRun publish_tool(const std::vector<std::string>& args) { return run_program(UPD_PUBLISH_EXE, args); }

// Each test publishes with the release tool into a node folder that TestNode serves over loopback,
// then runs the real updater against an installation under dir_. The fixture holds two signing
// keys and two release trees for this.
class ReleaseControlsTest : public ::testing::Test {
 protected:
  // Both keys exist before any test body runs, and the node root is created for the tool to write
  // into.
  void SetUp() override {
    key_a_ = make_key("a.pem");
    key_b_ = make_key("b.pem");
    fs::create_directories(dir_ / "node");
  }

  std::string make_key(const std::string& name) {
    auto run = publish_tool({"keygen", "--out", (dir_ / name).string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The first 64 characters of keygen's stdout are kept as the public key string. Tests later
    // pass it to --pubkey and --key-pubkey.
    return run.out.substr(0, 64);
  }

  // Runs quolatalk-publish COMMAND --root NODE args..., expecting success.
  std::string publish(const std::string& command, std::vector<std::string> args, const std::string& key = "a.pem") {
    // Every command gets the node root first, then the key if any, then the caller's arguments.
    std::vector<std::string> full = {command, "--root", (dir_ / "node").string()};
    // An empty key name leaves out --key. This is used by read-only commands such as list and by
    // releases signed through --key-command.
    if (!key.empty()) full.insert(full.end(), {"--key", (dir_ / key).string()});
    full.insert(full.end(), args.begin(), args.end());
    auto run = publish_tool(full);
    // On failure the message shows the whole command line and the tool's stderr.
    EXPECT_EQ(run.exit_code, 0) << fmt::format("{}", fmt::join(full, " ")) << "\n" << run.err;
    return run.out;
  }

  // Publishes `tree` as build `build` with version "1.0.<build>"; build 3, for example, gets
  // "1.0.3".
  std::string release(std::uint64_t build, const TreeSpec& tree, std::vector<std::string> extra = {},
                      const std::string& channel = "stable", const std::string& key = "a.pem") {
    // Each channel and build gets its own source folder, emptied first so files from an earlier
    // call with the same name cannot leak into the tree.
    const fs::path from = dir_ / fmt::format("tree-{}-{}", channel, build);
    fs::remove_all(from);
    make_tree(from, tree);
    std::vector<std::string> args = {"--channel", channel, "--build", std::to_string(build), "--version",
                                     fmt::format("1.0.{}", build), "--from", from.string(), "--level", "3"};
    args.insert(args.end(), extra.begin(), extra.end());
    return publish("release", args, key);
  }

  // Runs the updater in `mode` against node_ (or base_url when given), with install_ as the
  // target. Each key becomes its own --pubkey, and key A alone is the default.
  ProgramRun updater(const std::string& mode, std::vector<std::string> extra = {},
                     std::vector<std::string> keys = {}, const std::string& base_url = "") {
    if (keys.empty()) keys = {key_a_};
    std::vector<std::string> args = {mode, "--channel", "stable", "--base-url",
                                     base_url.empty() ? node_.base_url() : base_url, "--target", install_.string()};
    for (const auto& key : keys) args.insert(args.end(), {"--pubkey", key});
    args.insert(args.end(), extra.begin(), extra.end());
    // Private user folders keep the updater's config and logs under dir_.
    return run_program(updater_exe(), args, private_user_dirs(dir_.path()));
  }

  // Reads the build from the record the updater keeps in the installation, and returns 0 when that
  // text does not parse as a manifest.
  std::uint64_t installed_build() {
    auto m = format::manifest_from_json(read_text(install_ / ".quola-update/installed.json"));
    return m ? m->build : 0;
  }

  // Checks only the listed files; files the tree does not list are not looked at here.
  void expect_installed(const TreeSpec& tree) {
    for (const auto& [path, content] : tree) EXPECT_EQ(read_text(install_ / path), content) << path;
  }

  TempDir dir_;
  TestNode node_{dir_ / "node"};
  fs::path install_ = dir_ / "install";
  std::string key_a_, key_b_;
  // good_ and bad_ share data.bin (seed 2) but differ in the application file's seed, and only
  // bad_ has broken.txt. Moving between them rewrites one file and adds or removes another.
  TreeSpec good_{{"quolatalk.exe", seeded_bytes(300000, 1)}, {"data.bin", seeded_bytes(2 * 1024 * 1024, 2)}};
  TreeSpec bad_{{"quolatalk.exe", seeded_bytes(300000, 3)}, {"data.bin", seeded_bytes(2 * 1024 * 1024, 2)},
                {"broken.txt", "oops"}};
};

TEST_F(ReleaseControlsTest, YankAndRollBackMoveClientsOffABadBuild) {
  release(1, good_);
  // The target starts with a placeholder application file, which the first apply replaces.
  make_tree(install_, {{"quolatalk.exe", "placeholder"}});
  ASSERT_EQ(updater("--apply").exit_code, 0);
  release(2, bad_);
  auto to_bad = updater("--apply");
  ASSERT_EQ(to_bad.exit_code, 0) << to_bad.err;
  EXPECT_EQ(installed_build(), 2u);

  // Yanked: the feed offers build 1 again, which is no update for build 2.
  EXPECT_EQ(publish("yank", {"--channel", "stable", "--build", "2"}), "yanked build 2 from stable; latest is now 1\n");
  // After the yank the latest build is 1, below the installed 2, so check reports up to date
  // instead of offering a downgrade.
  EXPECT_EQ(updater("--check").out, "up to date (build 2)\n");

  // Rolled back: build 3 carries build 1's files, and clients on 2 move to it.
  EXPECT_EQ(publish("rollback", {"--channel", "stable", "--to", "1"}),
            "published build 3 in stable with the files of build 1\n");
  // Rollback publishes a new, higher build number (3) carrying build 1's files and version 1.0.1,
  // so installations on build 2 move forward to it.
  auto rolled = updater("--apply");
  ASSERT_EQ(rolled.exit_code, 0) << rolled.err;
  EXPECT_EQ(rolled.out, "updated to build 3 (1.0.1)\n");
  EXPECT_EQ(installed_build(), 3u);
  expect_installed(good_);
  // broken.txt existed only in build 2, so the move to build 3 deleted it.
  EXPECT_FALSE(fs::exists(install_ / "broken.txt"));

  EXPECT_EQ(publish("verify", {}), "verify: OK\n");
  // list shows the latest build, the history without the yanked build, the yanked builds and the
  // updater version the feed records.
  EXPECT_EQ(publish("list", {}, ""), "stable win32-x64: latest 3 (1.0.1); history 3 1; yanked 2; updater 0.0.0\n");
  // Prune keeps build 3 only: builds 1 and 2 and the chunks only build 2 used go,
  // and a fresh installation still gets build 3 from what is left.
  EXPECT_TRUE(publish("prune", {"--keep", "1"})
                  .starts_with("removed stable/manifest-1-win32-x64.json\nremoved stable/manifest-2-win32-x64.json\n"
                               "pruned 2 builds, 0 notes, "));
  EXPECT_FALSE(fs::exists(dir_ / "node/stable/manifest-2-win32-x64.json"));
  EXPECT_EQ(publish("verify", {}), "verify: OK\n");
  // A fresh install from a placeholder needs every chunk build 3 uses, so a successful apply shows
  // prune kept all of them.
  remove_tree(install_);
  make_tree(install_, {{"quolatalk.exe", "placeholder"}});
  auto fresh = updater("--apply");
  ASSERT_EQ(fresh.exit_code, 0) << fresh.err;
  expect_installed(good_);
  // verify finds a damaged chunk.
  fs::path damaged;
  // Takes the last regular file the walk meets as the chunk to damage; any chunk would do.
  for (const auto& entry : fs::recursive_directory_iterator(dir_ / "node/chunks"))
    if (entry.is_regular_file()) damaged = entry.path();
  // Content that no longer decompresses as zstd.
  write_text(damaged, "not zstd");
  // Called directly instead of through publish(), which expects exit 0. The report on stdout names
  // the damaged chunk by its file stem.
  auto broken = publish_tool({"verify", "--root", (dir_ / "node").string(), "--pubkey", key_a_});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_NE(broken.out.find("chunk " + damaged.stem().string()), std::string::npos) << broken.out;

  // A yank of a build the feed does not name is refused and changes nothing.
  auto absent = publish_tool({"yank", "--root", (dir_ / "node").string(), "--key", (dir_ / "a.pem").string(),
                              "--channel", "stable", "--build", "2"});
  // Build 2 was yanked and then pruned, so the feed no longer names it.
  EXPECT_EQ(absent.exit_code, 1);
  EXPECT_TRUE(absent.err.starts_with("error: build 2 is not in the feed of stable\n")) << absent.err;
}

TEST_F(ReleaseControlsTest, ABuildBelowCriticalSinceIsACriticalUpdate) {
  release(1, good_);
  make_tree(install_, {{"quolatalk.exe", "placeholder"}});
  ASSERT_EQ(updater("--apply").exit_code, 0);
  release(2, bad_, {"--critical"});
  TreeSpec third = bad_;
  third["broken.txt"] = "fixed";
  // The installation is on build 1, and build 2 in between is critical, so the offer of build 3
  // counts as critical.
  release(3, third);  // not critical itself, but build 1 skipped a critical build
  auto check = updater("--check");
  // --check exits with 10 when an update is offered, as the 4999 case in the rollout test shows
  // too.
  EXPECT_EQ(check.exit_code, 10) << check.err;
  EXPECT_TRUE(check.out.ends_with(" [critical]\n")) << check.out;
  auto json = updater("--check", {"--json"});
  // The JSON output carries the same flag as "critical":true.
  EXPECT_NE(json.out.find(R"("critical":true)"), std::string::npos) << json.out;
}

// A staged rollout: the updater offers the build only when the installation's own
// number, drawn once into config.json, falls below the share the feed names.
TEST_F(ReleaseControlsTest, StagedRolloutReachesTheInstallationsBelowItsShare) {
  const fs::path config = dir_ / "appdata/quolaTalk/updater/config.json";
  // Rewrites the whole config with a raw JSON value for rollout_draw, keeping channel, lang and
  // install_dir. The value is spliced in unquoted, so passing "\"lucky\"" yields a JSON string.
  // The doubled braces are fmt escapes.
  const auto config_with_draw = [&](const std::string& draw) {
    write_text(config, fmt::format(R"({{"channel":"stable","lang":"ru","install_dir":"{}","rollout_draw":{}}})",
                                   install_.string(), draw));
  };
  release(1, good_);
  make_tree(install_, {{"quolatalk.exe", "placeholder"}});
  ASSERT_EQ(updater("--apply").exit_code, 0);
  const std::string before_rollout = read_text(config);
  // The updater draws no number while no rollout is in play.
  EXPECT_EQ(before_rollout.find("rollout_draw"), std::string::npos) << before_rollout;

  // Paused at 0%: nobody is offered build 2; the installation draws its number once.
  release(2, bad_, {"--rollout", "0"});
  // At 0% no number qualifies. Check exits 0, reports up to date and gives the reason on stderr.
  auto held = updater("--check");
  EXPECT_EQ(held.exit_code, 0) << held.err;
  EXPECT_EQ(held.out, "up to date (build 1)\n");
  EXPECT_NE(held.err.find("update build 2 held back by its staged rollout to 0% of installations"), std::string::npos)
      << held.err;
  // The check saved a drawn number and kept install_dir as it was.
  const auto drawn = engine::load_config(config).config;
  ASSERT_TRUE(drawn.rollout_draw);
  EXPECT_EQ(drawn.install_dir, install_);
  EXPECT_EQ(updater("--apply").out, "already up to date (build 2 is still rolling out to 0% of installations)\n");
  // The apply drew nothing new: the number is kept across runs.
  EXPECT_EQ(engine::load_config(config).config.rollout_draw, drawn.rollout_draw);
  EXPECT_EQ(publish("list", {}, ""),
            "stable win32-x64: latest 2 (1.0.2), rolling out to 0%; history 2 1; updater 0.0.0\n");

  // 50%: numbers 0 to 4999 take part.
  EXPECT_EQ(publish("rollout", {"--channel", "stable", "--percent", "50"}),
            "build 2 in stable: offered to 50% of installations\n");
  // 5000 is the first number left out at 50% and 4999 the last one let in, so the two checks
  // bracket the boundary.
  config_with_draw("5000");
  EXPECT_EQ(updater("--check").exit_code, 0);
  config_with_draw("4999");
  EXPECT_EQ(updater("--check").exit_code, 10);
  // A number that cannot be one is drawn again, and the other settings stay.
  config_with_draw("\"lucky\"");
  // A string cannot serve as a draw. The run replaces it instead of failing with 1, and lang "ru"
  // survives the rewrite.
  EXPECT_NE(updater("--check").exit_code, 1);
  const auto redrawn = engine::load_config(config).config;
  EXPECT_TRUE(redrawn.rollout_draw);
  EXPECT_EQ(redrawn.lang, "ru");

  // 100% removes the field: every installation updates, as before rollouts existed.
  config_with_draw("9999");
  EXPECT_EQ(publish("rollout", {"--channel", "stable", "--percent", "100"}),
            "build 2 in stable: offered to 100% of installations\n");
  // At 100% the feed carries no rollout_percent field at all.
  EXPECT_EQ(read_text(dir_ / "node/stable/feed-win32-x64.json").find("rollout_percent"), std::string::npos);
  auto updated = updater("--apply");
  ASSERT_EQ(updated.exit_code, 0) << updated.err;
  EXPECT_EQ(installed_build(), 2u);

  // A critical build ignores its rollout; a share above 100 is refused.
  TreeSpec third = bad_;
  third["broken.txt"] = "fixed";
  // Critical with a 0% rollout: the apply below installs it anyway.
  release(3, third, {"--rollout", "0", "--critical"});
  auto critical = updater("--apply");
  ASSERT_EQ(critical.exit_code, 0) << critical.err;
  EXPECT_EQ(installed_build(), 3u);
  // Called directly because it must fail; shares above 100 are refused.
  auto refused = publish_tool({"rollout", "--root", (dir_ / "node").string(), "--key", (dir_ / "a.pem").string(),
                               "--channel", "stable", "--percent", "101"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(refused.err.starts_with("error: --percent: invalid share '101' (0 to 100)\n")) << refused.err;
}

// The release engineer's round: sign through a program, upload, see what is live,
// and read the node's audit log, while the real updater reads the hosted copy.
TEST_F(ReleaseControlsTest, KeyCommandUploadStatusAndAuditEndToEnd) {
  const fs::path signer = dir_ / "sign.sh";
  // The script reads the document from stdin into a temporary file and signs it with openssl using
  // key A's PEM. It prints the base64 signature on one line, removes the file and exits with the
  // status saved before the removal.
  write_text(signer, fmt::format("#!/bin/sh\nt=$(mktemp)\ncat > \"$t\"\n"
                                 "openssl pkeyutl -sign -rawin -inkey {} -in \"$t\" | base64 -w0\nrc=$?\n"
                                 "rm -f \"$t\"\nexit $rc\n",
                                 (dir_ / "a.pem").string()));
  fs::permissions(signer, fs::perms::owner_all);
  // --key-command signs through the script, and --key-pubkey names the public key of those
  // signatures. Releases then pass an empty key, so no --key is given.
  const std::vector<std::string> by_program = {"--key-command", signer.string(), "--key-pubkey", key_a_};
  release(1, good_, by_program, "stable", "");
  const fs::path hosted = dir_ / "hosted";
  // The remote is a plain local folder. Upload copies the node there in the three phases its
  // output lists.
  const std::string remote = (hosted / "v2/updates").string();
  EXPECT_EQ(publish("upload", {"--to", remote}, ""), fmt::format("upload: chunks ...\nupload: manifests ...\nupload: "
                                                                  "feeds ...\nuploaded {} to {}\n",
                                                                  (dir_ / "node").string(), remote));
  // A second node serves the uploaded copy, so the updater sees only what was uploaded.
  TestNode live(hosted / "v2/updates");
  make_tree(install_, {{"quolatalk.exe", "placeholder"}});
  auto first = updater("--apply", {}, {}, live.base_url());
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(installed_build(), 1u);

  // Build 2 is released but not uploaded: status says so, and clients still see 1.
  release(2, bad_, by_program, "stable", "");
  // status compares the local node with the remote. It exits 2 while they differ, and 0 once the
  // upload has caught up.
  auto behind = publish_tool({"status", "--root", (dir_ / "node").string(), "--remote", remote, "--json"});
  EXPECT_EQ(behind.exit_code, 2) << behind.err;
  // The JSON is matched with its exact indentation, so any layout change breaks these finds.
  EXPECT_NE(behind.out.find("\"local\": {\n        \"latest\": 2,"), std::string::npos) << behind.out;
  EXPECT_NE(behind.out.find("\"live\": {\n        \"latest\": 1,"), std::string::npos) << behind.out;
  EXPECT_EQ(updater("--check", {}, {}, live.base_url()).out, "up to date (build 1)\n");

  publish("upload", {"--to", remote}, "");
  EXPECT_EQ(publish_tool({"status", "--root", (dir_ / "node").string(), "--remote", remote}).exit_code, 0);
  auto second = updater("--apply", {}, {}, live.base_url());
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(installed_build(), 2u);
  expect_installed(bad_);

  const std::string history = publish("list", {"--history"}, "");
  // Audit entries end with "by key" followed by the first 16 characters of the signing key.
  const std::string by = " by key " + key_a_.substr(0, 16) + "\n";
  EXPECT_NE(history.find(" release stable win32-x64 build 1 (version 1.0.1)" + by), std::string::npos) << history;
  EXPECT_NE(history.find(" release stable win32-x64 build 2 (version 1.0.2)" + by), std::string::npos) << history;
  EXPECT_EQ(history.find("["), std::string::npos) << history;
  // verify --json with nothing to report gives empty problem and warning lists.
  EXPECT_EQ(publish("verify", {"--pubkey", key_a_, "--json"}, ""),
            "{\n  \"ok\": true,\n  \"problems\": [],\n  \"warnings\": []\n}\n");
}

TEST_F(ReleaseControlsTest, PromotePublishesTheTestedBytesInAnotherChannel) {
  release(4, good_, {}, "beta");
  const auto chunk_count = [&] {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "node/chunks")) n += e.is_regular_file();
    return n;
  };
  const std::size_t chunks = chunk_count();
  EXPECT_EQ(publish("promote", {"--from", "beta", "--to", "stable", "--build", "4"}),
            "promoted build 4 from beta to stable\n");
  // An unchanged chunk count shows promote wrote no new chunks and reuses beta's.
  EXPECT_EQ(chunk_count(), chunks);
  const auto beta = format::manifest_from_json(read_text(dir_ / "node/beta/manifest-4-win32-x64.json"));
  const auto stable = format::manifest_from_json(read_text(dir_ / "node/stable/manifest-4-win32-x64.json"));
  ASSERT_TRUE(beta && stable);
  EXPECT_EQ(stable->channel, "stable");
  EXPECT_EQ(stable->files, beta->files);
  // The stable manifest keeps beta's file list and creation time, so it carries the tested build
  // as it was, not a re-release.
  EXPECT_EQ(stable->created, beta->created);

  make_tree(install_, {{"quolatalk.exe", "placeholder"}});
  auto run = updater("--apply");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(installed_build(), 4u);
  expect_installed(good_);
}

TEST_F(ReleaseControlsTest, KeyRotationRunbook) {
  // 1. Releases signed with key A; the shipped updater trusts A and B.
  release(1, good_);
  make_tree(install_, {{"quolatalk.exe", "placeholder"}});
  ASSERT_EQ(updater("--apply", {}, {key_a_, key_b_}).exit_code, 0);
  // A release signed with B without saying so is refused.
  const fs::path tree = dir_ / "tree-b";
  make_tree(tree, bad_);
  // Called directly because it must fail: a release signed with B, while the channel is signed
  // with the other key, is refused and writes no manifest.
  auto refused = publish_tool({"release", "--root", (dir_ / "node").string(), "--key", (dir_ / "b.pem").string(),
                               "--channel", "stable", "--build", "2", "--version", "1.0.2", "--from", tree.string()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("is signed with another key than --key"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(dir_ / "node/stable/manifest-2-win32-x64.json"));

  // 2. Re-sign the channel with B; updaters that trust both keys keep working.
  EXPECT_EQ(publish("resign", {"--channel", "stable"}, "b.pem"),
            fmt::format("signed 3 documents of stable with key {}\n", key_b_));
  EXPECT_EQ(updater("--check", {}, {key_a_, key_b_}).out, "up to date (build 1)\n");
  release(2, bad_, {}, "stable", "b.pem");
  auto applied = updater("--apply", {}, {key_a_, key_b_});
  ASSERT_EQ(applied.exit_code, 0) << applied.err;
  EXPECT_EQ(installed_build(), 2u);

  // 3. Retire A: an updater that trusts only B works, one that trusts only A does not.
  EXPECT_EQ(updater("--check", {}, {key_b_}).out, "up to date (build 2)\n");
  // Build 2 and the re-signed documents are signed with B, so an updater trusting only A fails
  // with exit 1.
  EXPECT_EQ(updater("--check", {}, {key_a_}).exit_code, 1);
  EXPECT_EQ(publish("verify", {"--pubkey", key_b_}, ""), "verify: OK\n");
}

TEST_F(ReleaseControlsTest, AManifestWithoutTheApplicationIsRefusedInEveryMode) {
  release(1, good_);
  make_tree(install_, {{"quolatalk.exe", "placeholder"}});
  ASSERT_EQ(updater("--apply").exit_code, 0);
  // The release tool refuses such a tree, so the node is changed by hand.
  auto manifest = format::manifest_from_json(read_text(dir_ / "node/stable/manifest-1-win32-x64.json")).value();
  manifest.build = 2;
  std::erase_if(manifest.files, [](const auto& f) { return f.path == "quolatalk.exe"; });
  auto feed = format::feed_from_json(read_text(dir_ / "node/stable/feed-win32-x64.json")).value();
  feed.latest->build = 2;
  feed.latest->manifest = "manifest-2-win32-x64.json";
  // The feed's manifest_hash was taken from build 1's entry and no longer fits the rewritten
  // manifest, so it is cleared.
  feed.latest->manifest_hash.reset();
  const std::string pem = read_text(dir_ / "a.pem");
  for (const auto& [name, text] : {std::pair{std::string("manifest-2-win32-x64.json"), *manifest.to_json_pretty()},
                                   std::pair{std::string("feed-win32-x64.json"), *format::feed_to_json(feed)}}) {
    write_text(dir_ / "node/stable" / name, text);
    // Each document is signed with key A's PEM and stored beside it with ".sig" appended.
    write_text(dir_ / "node/stable" / (name + ".sig"), *format::sign_document(pem, text));
  }
  const std::string error =
      "error: manifest-2-win32-x64.json: lists no quolatalk.exe; installing it would leave a folder that no later "
      "run can find\n";
  // --verify is given --build 2 explicitly, while --check and --apply find build 2 through the
  // feed.
  for (const auto& [mode, extra] : {std::pair{std::string("--check"), std::vector<std::string>{}},
                                    std::pair{std::string("--apply"), std::vector<std::string>{}},
                                    std::pair{std::string("--verify"), std::vector<std::string>{"--build", "2"}}}) {
    SCOPED_TRACE(mode);
    auto run = updater(mode, extra);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find(error), std::string::npos) << run.err;
    // Every mode leaves the installation on build 1 with its files unchanged.
    EXPECT_EQ(installed_build(), 1u);
    expect_installed(good_);
  }
}

TEST_F(ReleaseControlsTest, UploadCopiesInThreePhasesToLoopbackRemotes) {
  release(1, good_);
  release(2, bad_);
  // A wrapper logs each rclone run, then runs the real rclone.
  const fs::path log = dir_ / "rclone.log";
  const fs::path wrapper = dir_ / "rclone-wrapper";
  // The wrapper appends each run's arguments as one log line, each followed by '|', then execs the
  // real rclone.
  write_text(wrapper, fmt::format("#!/bin/sh\nprintf '%s|' \"$@\" >> '{}'\necho >> '{}'\nexec /usr/bin/rclone \"$@\"\n",
                                  log.string(), log.string()));
  fs::permissions(wrapper, fs::perms::owner_all);

  // A local folder as the remote.
  const fs::path remote = dir_ / "remote";
  auto local = publish_tool({"upload", "--root", (dir_ / "node").string(), "--to", remote.string(), "--rclone",
                             wrapper.string()});
  ASSERT_EQ(local.exit_code, 0) << local.err;
  const std::string runs = read_text(log);
  // The '|' separators make each search match adjacent arguments in order. Chunks carry a one-year
  // immutable cache header.
  const auto chunks = runs.find("Cache-Control: public, max-age=31536000, immutable|--include|/chunks/**|");
  // Documents are copied whatever their times and sizes say (a changed signature has
  // the same size, and some remotes keep no times).
  const auto manifests = runs.find("Cache-Control: public, max-age=300|--ignore-times|--include|/*/manifest-*.json|");
  const auto feeds = runs.find("Cache-Control: public, max-age=60|--ignore-times|--include|/*/feed-*.json|");
  ASSERT_NE(chunks, std::string::npos) << runs;
  ASSERT_NE(manifests, std::string::npos) << runs;
  ASSERT_NE(feeds, std::string::npos) << runs;
  // Positions in the log give the order: chunks are copied before manifests, and manifests before
  // feeds.
  EXPECT_LT(chunks, manifests);
  EXPECT_LT(manifests, feeds);
  // Every file the node hands out is there as it is; the publisher's own records
  // (keys, build numbers, settings) stay with the node.
  for (const auto& entry : fs::recursive_directory_iterator(dir_ / "node")) {
    if (!entry.is_regular_file()) continue;
    const auto rel = entry.path().lexically_relative(dir_ / "node");
    // is_node_file decides which files are served; only those may reach the remote, byte for byte.
    if (publisher::is_node_file(rel.generic_string()))
      EXPECT_EQ(read_text(remote / rel), read_text(entry.path())) << rel;
    else
      EXPECT_FALSE(fs::exists(remote / rel)) << rel;
  }
  {
    // Scoped, so this server is gone before the WebDAV part.
    TestNode served(remote);
    make_tree(install_, {{"quolatalk.exe", "placeholder"}});
    auto run = updater("--apply", {}, {}, served.base_url());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    expect_installed(bad_);
  }

  // WebDAV served by rclone as the remote, then the same folder served over HTTP.
  const fs::path hosted = dir_ / "hosted";
  fs::create_directories(hosted);
  {
    RcloneServer webdav("webdav", hosted);
    auto run = publish_tool({"upload", "--root", (dir_ / "node").string(), "--to",
                             fmt::format(":webdav,url='{}':", webdav.url())});
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }
  // rclone serves the same hosted folder over HTTP for the updater to read.
  RcloneServer http("http", hosted);
  remove_tree(install_);
  make_tree(install_, {{"quolatalk.exe", "placeholder"}});
  // Build 3 is published only locally, after the WebDAV upload.
  release(3, good_);
  auto run = updater("--apply", {}, {}, http.url());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(installed_build(), 2u);  // build 3 was published after the upload
  expect_installed(bad_);
}

TEST_F(ReleaseControlsTest, TheUpdatersVersionIsReadFromItsBytes) {
  TreeSpec tree = good_;
  // Puts a real updater executable of a different test version into the tree as
  // quolatalk-updater.exe.
  tree["quolatalk-updater.exe"] = read_text(UPD_NEXT_UPDATER_EXE);
  const fs::path from = dir_ / "tree-next";
  make_tree(from, tree);
  const std::vector<std::string> base = {"release", "--root", (dir_ / "node").string(), "--key",
                                         (dir_ / "a.pem").string(), "--channel", "stable", "--build", "1",
                                         "--version", "1.0.1", "--from", from.string(), "--level", "3"};
  // Claiming version 0.2.0 is refused because the tool reads the version from the file's bytes.
  auto wrong = base;
  wrong.insert(wrong.end(), {"--updater-version", "0.2.0"});
  auto refused = publish_tool(wrong);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find(fmt::format("quolatalk-updater.exe is version {}, not --updater-version 0.2.0",
                                         UPD_NEXT_TEST_VERSION)),
            std::string::npos)
      << refused.err;
  // The refused release created no stable folder.
  EXPECT_FALSE(fs::exists(dir_ / "node/stable"));
  auto taken = publish_tool(base);
  ASSERT_EQ(taken.exit_code, 0) << taken.err;
  const auto feed = format::feed_from_json(read_text(dir_ / "node/stable/feed-win32-x64.json"));
  ASSERT_TRUE(feed);
  // Without --updater-version, the feed records the version read from the executable.
  EXPECT_EQ(feed->updater.version, UPD_NEXT_TEST_VERSION);
}

}  // namespace
}  // namespace upd::test
