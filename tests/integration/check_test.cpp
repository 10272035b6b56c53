// --check against a real loopback node serving releases made by the release tool.
#include <functional>
#include <set>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "format/blake3_hash.h"
#include "format/feed.h"
#include "format/manifest.h"
#include "format/sign.h"
#include "tests/support/release_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_node.h"

namespace upd::test {
namespace {

class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "node");
    std::filesystem::create_directories(dir_ / "run");
  }

  // Runs the updater in --check mode against the fixture's node. An empty key selects the
  // fixture's own public key; the untrusted-key case passes another one instead. --target install_
  // is added only when extra carries no --target of its own, so the discovery test can point
  // elsewhere. extra is appended after the defaults, so flags like --json or --platform simply
  // follow. private_user_dirs(dir_) keeps per-user folders inside the temp folder, which the
  // discovery test depends on.
  ProgramRun check(std::vector<std::string> extra, const std::string& key = "") {
    std::vector<std::string> args = {"--check", "--channel", "stable", "--base-url", node_.base_url(),
                                     "--pubkey", key.empty() ? releases_.public_key() : key};
    if (std::find(extra.begin(), extra.end(), "--target") == extra.end()) {
      args.push_back("--target");
      args.push_back(install_.string());
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program(updater_exe(), args, private_user_dirs(dir_.path()));
  }

  // Installs build 1 by hand: its files and its installed.json.
  void install_build1() {
    // Must run after build 1 is published. installed.json is a byte copy of the node's build-1
    // manifest, so the installed state and the served release agree exactly.
    make_tree(install_, build1_);
    const auto manifest = read_text(dir_ / "node/stable/manifest-1-win32-x64.json");
    write_text(install_ / ".quola-update/installed.json", manifest);
  }

  format::Manifest manifest_of(std::uint64_t build) {
    // Reads the manifest for the given build as it sits on the node. Tests use it to read chunk
    // hashes and sizes, and as a base for altered manifests.
    auto m = format::manifest_from_json(read_text(dir_ / fmt::format("node/stable/manifest-{}-win32-x64.json", build)));
    EXPECT_TRUE(m);
    return *m;
  }

  // Re-signs a document that a test has changed on the node.
  void sign_on_node(const std::string& rel) {
    // Any edit to a node document leaves its .sig stale. This signs the new text with the
    // fixture's private key, so only the check a case aims at can fail. A failing ASSERT_TRUE here
    // ends only this helper, not the calling test.
    auto signature = format::sign_document(releases_.private_key_pem(), read_text(dir_ / "node" / rel));
    ASSERT_TRUE(signature);
    write_text(dir_ / "node" / (rel + ".sig"), *signature);
  }

  // Members are initialised in declaration order. dir_ must come before node_, releases_ and
  // install_, which are built from its path, and big_ must come before build1_, which copies it
  // for data.bin.
  TempDir dir_;
  TestNode node_{dir_ / "node"};
  ReleaseFixture releases_{dir_ / "node"};
  std::filesystem::path install_ = dir_ / "install";
  const std::string big_ = seeded_bytes(3 * 1024 * 1024, 11);
  TreeSpec build1_{{"quolatalk.exe", seeded_bytes(300000, 1)}, {"data.bin", big_}};
};

// Three states all report no releases with exit 0: no feed on the node at all, an installed state
// with still no feed, and a signed feed whose latest is never set. The JSON then shows latest
// true, a null build and version, and an estimate of 0.
TEST_F(CheckTest, EmptyChannelAndFeedWithoutLatestAreNoReleases) {
  make_tree(install_, {{"quolatalk.exe", "x"}});
  auto absent = check({});
  EXPECT_EQ(absent.exit_code, 0) << absent.err;
  EXPECT_EQ(absent.out, "no releases in channel stable\n");
  auto absent_json = check({"--json"});
  EXPECT_EQ(absent_json.out,
            R"({"installed":null,"latest":true,"build":null,"version":null,"critical":false,"download_estimate":0})" "\n");

  // With build 118 installed the report names it; the text does not.
  format::Manifest installed;
  // A hand-built manifest with only build, version and platform set is enough for the report to
  // read installed 118.
  installed.build = 118;
  installed.version = "1.1.8";
  installed.platform = "win32-x64";
  write_text(install_ / ".quola-update/installed.json", *installed.to_json_pretty());
  const std::string no_releases_118 =
      R"({"installed":118,"latest":true,"build":null,"version":null,"critical":false,"download_estimate":0})" "\n";
  auto absent_installed = check({"--json"});
  EXPECT_EQ(absent_installed.exit_code, 0) << absent_installed.err;
  EXPECT_EQ(absent_installed.out, no_releases_118);
  // The plain-text line stays the same whether or not something is installed.
  EXPECT_EQ(check({}).out, "no releases in channel stable\n");

  // A feed with channel, platform and updater version but no latest entry. It is signed so it
  // passes verification, and it must still count as no releases.
  format::Feed feed;
  feed.channel = "stable";
  feed.platform = "win32-x64";
  feed.updater.version = "0.2.0";
  write_text(dir_ / "node/stable/feed-win32-x64.json", *format::feed_to_json(feed));
  sign_on_node("stable/feed-win32-x64.json");
  auto empty = check({});
  EXPECT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_EQ(empty.out, "no releases in channel stable\n");
  auto empty_json = check({"--json"});
  EXPECT_EQ(empty_json.exit_code, 0) << empty_json.err;
  EXPECT_EQ(empty_json.out, no_releases_118);
}

TEST_F(CheckTest, UpToDateAndNewerThanTheFeed) {
  releases_.publish("stable", 1, "1.0.0", build1_);
  install_build1();
  auto same = check({});
  EXPECT_EQ(same.exit_code, 0) << same.err;
  // Exit 0 means there is nothing to do.
  EXPECT_EQ(same.out, "up to date (build 1)\n");
  EXPECT_EQ(check({"--json"}).out,
            R"({"installed":1,"latest":true,"build":1,"version":"1.0.0","critical":false,"download_estimate":0})" "\n");

  // An installation newer than the feed is not offered a downgrade.
  auto manifest = manifest_of(1);
  // Installed build 120 against feed latest 1. The result stays at exit 0 with no downgrade
  // offered. The text names the installed 120, while the JSON keeps build 1 as the feed's latest.
  manifest.build = 120;
  write_text(install_ / ".quola-update/installed.json", *manifest.to_json_pretty());
  auto newer = check({});
  EXPECT_EQ(newer.exit_code, 0);
  EXPECT_EQ(newer.out, "up to date (build 120)\n");
  auto newer_json = check({"--json"});
  EXPECT_EQ(newer_json.exit_code, 0);
  EXPECT_EQ(newer_json.out,
            R"({"installed":120,"latest":true,"build":1,"version":"1.0.0","critical":false,"download_estimate":0})" "\n");
}

TEST_F(CheckTest, UpdateAvailableWithTheDownloadEstimate) {
  releases_.publish("stable", 1, "1.0.0", build1_);
  install_build1();
  TreeSpec build2 = build1_;
  // Build 2 overwrites the first 100 bytes of data.bin, adds new.txt and is marked critical. Exit
  // 10 signals that an update is available.
  build2["data.bin"].replace(0, 100, std::string(100, 'Z'));
  build2["new.txt"] = "new file";
  releases_.publish("stable", 2, "1.1.0", build2, [](publisher::ReleaseOptions& o) { o.critical = true; });

  // Expected: the chunks of the changed files that the old data.bin does not hold.
  std::set<std::string> local;
  // local collects the chunk hashes that the installed data.bin already holds, so those chunks
  // need no download.
  for (const auto& file : manifest_of(1).files)
    if (file.path == "data.bin")
      for (const auto& c : file.chunks) local.insert(c.hash);
  // Sums zsize over build-2 chunks that are not in local, skipping quolatalk.exe, which is
  // unchanged and already in place. counted stops a hash that appears in two files from being
  // added twice. A new.txt chunk and any data.bin chunk covering the altered first 100 bytes
  // count; untouched data.bin chunks do not.
  std::uint64_t estimate = 0;
  std::set<std::string> counted;
  for (const auto& file : manifest_of(2).files)
    if (file.path != "quolatalk.exe")
      for (const auto& c : file.chunks)
        if (!local.count(c.hash) && counted.insert(c.hash).second) estimate += c.zsize;
  // With an estimate of 0 the expected text would prove nothing about the sum, so a positive value
  // is required first.
  ASSERT_GT(estimate, 0u);

  auto text = check({});
  EXPECT_EQ(text.exit_code, 10) << text.err;
  // The text shows the byte count divided by 1e6 to one decimal, so 1,240,000 bytes prints as ~1.2
  // MB. A critical release adds [critical].
  EXPECT_EQ(text.out, fmt::format("update available: build 2 (1.1.0), download ~{:.1f} MB [critical]\n",
                                  static_cast<double>(estimate) / 1e6));
  // stderr carries the INFO plan log: build 2 has 3 files, and 2 of them (data.bin and new.txt)
  // changed.
  EXPECT_NE(text.err.find(" | INFO | plan: 3 files (2 changed); chunks reuse-file 1, "), std::string::npos) << text.err;
  auto json = check({"--json"});
  EXPECT_EQ(json.exit_code, 10);
  // The JSON gives the exact byte estimate. Doubled braces are literal braces in fmt.
  EXPECT_EQ(json.out, fmt::format(R"({{"installed":1,"latest":false,"build":2,"version":"1.1.0","critical":true,"download_estimate":{}}})" "\n",
                                  estimate));
}

TEST_F(CheckTest, UpdateLineWithoutTheCriticalMark) {
  // 1.24 MB of incompressible bytes under two names: their chunks count once, and the
  // quolatalk.exe already in place not at all (counted wrongly: ~2.5 or ~1.5 MB).
  const std::string payload = seeded_bytes(1'240'000, 21);
  // The install holds only build 1's quolatalk.exe and no installed.json, so installed is null in
  // the JSON.
  make_tree(install_, {{"quolatalk.exe", build1_.at("quolatalk.exe")}});
  releases_.publish("stable", 2, "2.0.0",
                    {{"quolatalk.exe", build1_.at("quolatalk.exe")}, {"a.bin", payload}, {"copy/a.bin", payload}});

  auto text = check({});
  EXPECT_EQ(text.exit_code, 10) << text.err;
  EXPECT_EQ(text.out, "update available: build 2 (2.0.0), download ~1.2 MB\n");
  // A single node is used as it is: the feed is asked for once, no probe before.
  EXPECT_EQ(node_.request_count("stable/feed-win32-x64.json"), 1);

  std::uint64_t estimate = 0;
  // Only a.bin's chunks are summed. copy/a.bin has identical content, so its chunks are already
  // counted, and quolatalk.exe is already in place.
  for (const auto& file : manifest_of(2).files)
    if (file.path == "a.bin")
      for (const auto& c : file.chunks) estimate += c.zsize;
  auto json = check({"--json"});
  EXPECT_EQ(json.exit_code, 10);
  EXPECT_EQ(json.out, fmt::format(R"({{"installed":null,"latest":false,"build":2,"version":"2.0.0","critical":false,"download_estimate":{}}})" "\n",
                                  estimate));
}

// Without installed.json, installed is null and latest is false, so the exit is 10. The plan still
// recognises both files by content: 0 changed and an estimate of 0.
TEST_F(CheckTest, WithoutInstalledStateFilesAreRecognisedByContent) {
  releases_.publish("stable", 1, "1.0.0", build1_);
  make_tree(install_, build1_);  // the right files, but no installed.json
  auto run = check({"--json"});
  EXPECT_EQ(run.exit_code, 10);
  EXPECT_EQ(run.out,
            R"({"installed":null,"latest":false,"build":1,"version":"1.0.0","critical":false,"download_estimate":0})" "\n");
  EXPECT_NE(run.err.find("plan: 2 files (0 changed)"), std::string::npos);
}

// Each case damages a fresh copy of the published node. It expects exit 1, empty stdout and a
// stderr ending in that case's error line.
TEST_F(CheckTest, DocumentsThatFailTheirChecksAreErrors) {
  releases_.publish("stable", 1, "1.0.0", build1_);
  make_tree(install_, {{"quolatalk.exe", "old"}});
  const auto node = dir_ / "node";
  auto other_key = format::generate_signing_key();
  ASSERT_TRUE(other_key);

  // The feed rewritten (and signed again) after `edit`.
  auto edit_feed = [&](const std::function<void(format::Feed&)>& edit) {
    auto feed = format::feed_from_json(read_text(node / "stable/feed-win32-x64.json"));
    ASSERT_TRUE(feed);
    edit(*feed);
    write_text(node / "stable/feed-win32-x64.json", *format::feed_to_json(*feed));
    sign_on_node("stable/feed-win32-x64.json");
  };
  // A validly signed manifest of the same build that the feed does not pin.
  auto other_build1 = manifest_of(1);
  other_build1.version = "1.0.1";
  const std::string other_text = *other_build1.to_json_pretty();
  const auto published = format::feed_from_json(read_text(node / "stable/feed-win32-x64.json"));
  ASSERT_TRUE(published && published->latest && published->latest->manifest_hash);
  const std::string pinned = *published->latest->manifest_hash;

  // damage edits the node and message is the text expected after "error: ". A non-empty key
  // replaces the trusted public key, and extra adds flags such as --platform.
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string message;
    std::string key;
    std::vector<std::string> extra;
  } cases[] = {
      {"manifest other than the one the feed pins", [&] {
         write_text(node / "stable/manifest-1-win32-x64.json", other_text);
         sign_on_node("stable/manifest-1-win32-x64.json");
       }, fmt::format("manifest-1-win32-x64.json: manifest hash {} != feed's {}", format::blake3_hex(other_text), pinned)},
      {"manifest of another channel", [&] {  // a feed without the pin, and a nightly manifest
         // Dropping the pin lets the manifest's own channel check be reached, instead of the hash
         // comparison failing first.
         edit_feed([](format::Feed& feed) { feed.latest->manifest_hash.reset(); });
         auto nightly = manifest_of(1);
         nightly.channel = "nightly";
         write_text(node / "stable/manifest-1-win32-x64.json", *nightly.to_json_pretty());
         sign_on_node("stable/manifest-1-win32-x64.json");
       }, "manifest-1-win32-x64.json: channel 'nightly' != requested 'stable'"},
      {"expired feed", [&] { edit_feed([](format::Feed& feed) { feed.expires = "2001-02-03T04:05:06Z"; }); },
       "feed-win32-x64.json: feed expired at 2001-02-03T04:05:06Z"},
      {"feed signature missing", [&] { std::filesystem::remove(node / "stable/feed-win32-x64.json.sig"); },
       "GET stable/feed-win32-x64.json.sig: http 404"},
      {"untrusted key", [] {}, "stable/feed-win32-x64.json: signature verification failed (untrusted or tampered)",
       other_key->public_key_hex},
      {"tampered feed", [&] {
         auto text = read_text(node / "stable/feed-win32-x64.json");
         // Turns the first '1' of "1.0.0" into '7' without re-signing, so the stored signature no
         // longer matches the text.
         text[text.find("1.0.0")] = '7';
         write_text(node / "stable/feed-win32-x64.json", text);
       }, "stable/feed-win32-x64.json: signature verification failed (untrusted or tampered)"},
      {"malformed but untrusted", [&] { write_text(node / "stable/feed-win32-x64.json", "{{{"); },
       "stable/feed-win32-x64.json: signature verification failed (untrusted or tampered)"},
      {"feed of another channel", [&] {
         std::filesystem::create_directories(node / "nightly");
         std::filesystem::copy(node / "stable", node / "nightly", std::filesystem::copy_options::recursive);
         std::filesystem::remove_all(node / "stable");
         std::filesystem::rename(node / "nightly", node / "stable.tmp");
         std::filesystem::rename(node / "stable.tmp", node / "stable");
         auto text = read_text(node / "stable/feed-win32-x64.json");
         // Replaces the first quoted "stable" (8 characters with the quotes) by "nightly" and
         // re-signs. The signature holds and only the channel check fails.
         text.replace(text.find("\"stable\""), 8, "\"nightly\"");
         write_text(node / "stable/feed-win32-x64.json", text);
         sign_on_node("stable/feed-win32-x64.json");
       }, "feed-win32-x64.json: channel 'nightly' != requested 'stable'"},
      {"manifest of another build", [&] {  // behind a feed without the pin, as older releases have
         edit_feed([](format::Feed& feed) { feed.latest->manifest_hash.reset(); });
         auto manifest = manifest_of(1);
         // The manifest claims build 9 while it is still served as manifest-1, so the program
         // reports a mismatch with the feed's latest build 1.
         manifest.build = 9;
         write_text(node / "stable/manifest-1-win32-x64.json", *manifest.to_json_pretty());
         sign_on_node("stable/manifest-1-win32-x64.json");
       }, "manifest-1-win32-x64.json: build 9 != feed latest 1"},
      {"manifest missing", [&] { std::filesystem::remove(node / "stable/manifest-1-win32-x64.json"); },
       "GET stable/manifest-1-win32-x64.json: http 404"},
      {"feed signature not utf-8", [&] { write_text(node / "stable/feed-win32-x64.json.sig", "\xff\xfe"); },
       "stable/feed-win32-x64.json.sig: not utf-8"},
      {"manifest signature missing", [&] { std::filesystem::remove(node / "stable/manifest-1-win32-x64.json.sig"); },
       "GET stable/manifest-1-win32-x64.json.sig: http 404"},
      {"manifest signature not utf-8", [&] { write_text(node / "stable/manifest-1-win32-x64.json.sig", "\xc3("); },
       "stable/manifest-1-win32-x64.json.sig: not utf-8"},
      {"tampered manifest", [&] {
         edit_feed([](format::Feed& feed) { feed.latest->manifest_hash.reset(); });
         auto text = read_text(node / "stable/manifest-1-win32-x64.json");
         text[text.find("1.0.0")] = '7';
         write_text(node / "stable/manifest-1-win32-x64.json", text);
       }, "stable/manifest-1-win32-x64.json: signature verification failed (untrusted or tampered)"},
      {"feed of another platform", [&] {  // the win32 feed, served as the linux one
         // Copies the win32 feed and its signature under the linux name. The signature stays
         // valid, so the platform field is what fails once --platform linux-x64 is requested.
         std::filesystem::copy_file(node / "stable/feed-win32-x64.json", node / "stable/feed-linux-x64.json");
         std::filesystem::copy_file(node / "stable/feed-win32-x64.json.sig", node / "stable/feed-linux-x64.json.sig");
       }, "feed-linux-x64.json: platform 'win32-x64' != requested 'linux-x64'", "", {"--platform", "linux-x64"}},
      {"manifest of another platform", [&] {  // a linux feed naming the win32 manifest
         auto text = read_text(node / "stable/feed-win32-x64.json");
         // Replaces the first "\"win32-x64\"" (11 characters with the quotes) and re-signs. The
         // feed now passes as linux, and the manifest's platform is what fails.
         text.replace(text.find("\"win32-x64\""), 11, "\"linux-x64\"");
         write_text(node / "stable/feed-linux-x64.json", text);
         sign_on_node("stable/feed-linux-x64.json");
       }, "manifest-1-win32-x64.json: platform 'win32-x64' != requested 'linux-x64'", "", {"--platform", "linux-x64"}},
  };
  const auto pristine = dir_ / "pristine";
  // A snapshot of the node right after publishing. Each case restores from it, so damage never
  // carries over to the next case.
  std::filesystem::copy(node, pristine, std::filesystem::copy_options::recursive);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // std::filesystem::copy reports an error for files that already exist unless overwrite is
    // requested. Removing the node first makes the restore a clean copy.
    std::filesystem::remove_all(node);
    std::filesystem::copy(pristine, node, std::filesystem::copy_options::recursive);
    c.damage();
    auto run = check(c.extra, c.key);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.ends_with("error: " + c.message + "\n")) << run.err;
  }
}

// Any installed.json that cannot be read, parsed or validated counts as no installation. The files
// still match build 1 by content, so the estimate is 0, but the exit is 10 since latest is false.
TEST_F(CheckTest, AnInstalledStateThatCannotBeUsedMeansNothingInstalled) {
  releases_.publish("stable", 1, "1.0.0", build1_);
  make_tree(install_, build1_);
  const auto state = install_ / ".quola-update/installed.json";
  const std::string manifest = read_text(dir_ / "node/stable/manifest-1-win32-x64.json");
  // Returns a copy of the manifest text with the first occurrence of from replaced. If from is
  // absent, the EXPECT fails and the unchanged text is returned.
  auto edited = [&](std::string_view from, std::string_view to) {
    std::string text = manifest;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };

  const std::string nothing_installed =
      R"({"installed":null,"latest":false,"build":1,"version":"1.0.0","critical":false,"download_estimate":0})" "\n";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string out;
    int exit_code;
  } cases[] = {
      // The same manifest, sound, for comparison: build 1 is installed.
      {"sound", [&] { write_text(state, manifest); },
       R"({"installed":1,"latest":true,"build":1,"version":"1.0.0","critical":false,"download_estimate":0})" "\n", 0},
      {"a folder in its place", [&] { std::filesystem::create_directories(state); }, nothing_installed, 10},
      {"a link to itself (unreadable)", [&] { std::filesystem::create_symlink(state.filename(), state); },
       nothing_installed, 10},
      {"not JSON", [&] { write_text(state, manifest.substr(0, manifest.size() / 2)); }, nothing_installed, 10},
      {"not a manifest record", [&] { write_text(state, edited("\"build\": 1,", "\"build\": \"1\",")); },
       nothing_installed, 10},
      {"a manifest failing validation", [&] { write_text(state, edited("\"schema\": 1,", "\"schema\": 2,")); },
       nothing_installed, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears whatever the previous case left behind (file, folder or link), so each case starts
    // with no installed state.
    std::filesystem::remove_all(state);
    c.make();
    auto run = check({"--json"});
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(run.out, c.out);
  }
}

TEST_F(CheckTest, InstallationDiscoveryAndTheSourceTreeGuard) {
  releases_.publish("stable", 1, "1.0.0", build1_);
  // A target without quolatalk.exe is not an install, and the run exits 1.
  auto missing = check({"--target", (dir_ / "nowhere").string()});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(missing.err.ends_with(fmt::format("error: --target {} is not a quolaTalk install (no quolatalk.exe)\n",
                                                (dir_ / "nowhere").string())))
      << missing.err;

  // A folder with quolatalk.exe and this .gitignore is refused as the source tree, even though it
  // otherwise looks like an install.
  make_tree(dir_ / "src", {{"quolatalk.exe", "x"}, {".gitignore", "node_modules\n_is_development_1e71af22_507d_\n"}});
  auto source = check({"--target", (dir_ / "src").string()});
  EXPECT_EQ(source.exit_code, 1);
  EXPECT_TRUE(source.err.ends_with(fmt::format(
      "error: {} is the quolaTalk source tree — installing/updating here is forbidden\n", (dir_ / "src").string())))
      << source.err;

  // Without --target: nothing anywhere is an error, never an update for a missing install.
  std::vector<std::string> args = {"--check", "--channel", "stable", "--base-url", node_.base_url(), "--pubkey",
                                   releases_.public_key()};
  const auto options = private_user_dirs(dir_.path());
  auto nothing = run_program(updater_exe(), args, options);
  EXPECT_EQ(nothing.exit_code, 1);
  EXPECT_TRUE(nothing.err.ends_with(
      "error: quolaTalk install not found (config, registry, default paths); pass --target <dir>\n"))
      << nothing.err;

  // The default per-user folder is found.
  make_tree(dir_ / "local/Programs/quolaTalk", {{"quolatalk.exe", "x"}});
  // After the failed run, a quolatalk.exe is placed in the default per-user folder under dir_. Its
  // content differs from build 1, so an update is reported (exit 10), and the startup log names
  // the discovered install.
  auto found = run_program(updater_exe(), args, options);
  EXPECT_EQ(found.exit_code, 10) << found.err;
  EXPECT_NE(found.err.find("mode=Check channel=stable platform=win32-x64 install=" +
                           (dir_ / "local/Programs/quolaTalk").string()),
            std::string::npos);
}

TEST_F(CheckTest, ChannelIsRequired) {
  // --check without --channel exits 1 with this message.
  auto run = run_program(updater_exe(), {"--check"}, private_user_dirs(dir_.path()));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.err.ends_with("error: --channel is required\n"));
}

}  // namespace
}  // namespace upd::test
