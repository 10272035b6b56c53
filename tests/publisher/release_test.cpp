/*
 * Tests publish_release and the channel controls yank_build, roll_back, promote_build,
 * resign_channel and prune_node, together with verify_node and list_node, on a node folder that
 * ReleaseFixture publishes into. Published feeds, manifests, notes, chunks and patches are read
 * back through the format library's parsers, hashes, decompressor and signature check, as an
 * updater would read them. Refusals go through refused_message or per-case snapshots, which
 * compare every file's path and bytes before and after. Several tests run the same check over a
 * table of cases or steps, applied in order on one node, so each step depends on the ones before
 * it.
 */
#include "publisher/release.h"

#include "publisher/controls.h"
#include "publisher/inspect.h"
#include "publisher/node.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "format/blake3_hash.h"
#include "format/chunk_codec.h"
#include "format/feed.h"
#include "format/manifest.h"
#include "format/node_files.h"
#include "format/patch_codec.h"
#include "format/release_notes.h"
#include "format/sign.h"
#include "format/signature.h"
#include "format/updater_marker.h"
#include "format/utc_time.h"
#include "platform/files.h"
#include "tests/support/release_fixture.h"
#include "tests/support/temp_dir.h"

namespace upd::publisher {
namespace {

using test::read_text;
using test::ReleaseFixture;
using test::seeded_bytes;
using test::TempDir;
using test::TreeSpec;

// Every file below the node folder with its content.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  // Maps each regular file's path, relative to root, to its content. Folders and empty folders do
  // not appear, so the comparison sees only file bytes; a missing root gives an empty map, so a
  // node that was never created compares as empty.
  std::map<std::string, std::string> files;
  if (!std::filesystem::exists(root)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files[entry.path().lexically_relative(root).string()] = read_text(entry.path());
  return files;
}

std::string signed_document(const std::filesystem::path& path, const std::string& key) {
  const std::string document = read_text(path);
  // Checks the .sig file beside the document against a key set holding only `key`. A failure is a
  // non-fatal expectation, and the document is returned anyway so that the caller can still parse
  // it.
  EXPECT_TRUE(format::verify_signature({key}, document, read_text(path.string() + ".sig"))) << path;
  return document;
}

class ReleaseTest : public ::testing::Test {
 protected:
  TempDir dir_;
  // The fixture's node lives at dir_/node, so a snapshot of dir_ also covers files written next to
  // the node.
  ReleaseFixture node_{dir_ / "node"};
  // 3 * 1024 * 1024 = 3145728 bytes; later tests change a few bytes in the middle to get a file
  // that differs in one region only.
  const std::string big_ = seeded_bytes(3 * 1024 * 1024, 7);  // several chunks
  // Holds the app executable at the top, a nested file, a file that a later build drops and a
  // zero-byte file.
  TreeSpec build1_{{"quolatalk.exe", seeded_bytes(300000, 1)},
                   {"resources/app.asar", big_},
                   {"resources/old.txt", "removed in build 2"},
                   {"empty.dat", ""}};

  // Build 6 of "stable" from `tree`, into the node.
  ReleaseOptions next_build_of(const std::filesystem::path& tree) const {
    // Build 6 is above every build the tests publish before calling this, so a refusal cannot come
    // from the number unless a case changes it.
    ReleaseOptions o;
    o.signing_key = node_.private_key_pem();
    o.root = dir_ / "node";
    o.channel = "stable";
    o.build = 6;
    o.version = "1.1.0";
    o.tree = tree;
    o.level = 3;
    return o;
  }

  // The node's channel `channel`, signed with the fixture's key.
  ChannelTarget target(const std::string& channel) const {
    ChannelTarget t;
    t.signing_key = node_.private_key_pem();
    t.root = dir_ / "node";
    t.channel = channel;
    return t;
  }

  // Publishes build 6 from `tree` as `adjust` changes it; expects it to fail and to
  // leave everything in the test folder as it was (the node and what lies beside it),
  // and returns the message.
  std::string refused_message(const std::filesystem::path& tree, const std::function<void(ReleaseOptions&)>& adjust) {
    // The snapshot covers the whole test folder, so a stray file written beside the node counts as
    // a change too. On an unexpected success this returns an empty message, so the caller's
    // message check fails as well.
    const auto before = snapshot(dir_.path());
    ReleaseOptions o = next_build_of(tree);
    adjust(o);
    auto published = publish_release(o);
    EXPECT_FALSE(published);
    EXPECT_EQ(snapshot(dir_.path()), before);
    return published ? std::string() : published.error().message;
  }
};

TEST_F(ReleaseTest, PublishedReleasesAreAcceptedByTheUpdatersFormatLibrary) {
  // Build 1 is published plainly; build 2 drops one file, changes the executable and adds a file
  // with non-ASCII content, with notes, critical set and an updater version.
  node_.publish("stable", 1, "1.0.0", build1_);
  TreeSpec build2 = build1_;
  build2.erase("resources/old.txt");
  build2["quolatalk.exe"] = seeded_bytes(300000, 2);
  build2["locales/ru.pak"] = "новый файл";
  TempDir notes_dir;
  test::write_text(notes_dir / "notes.json", R"({"summary":{"en":"Faster","ru":"Быстрее"},"notes":{"en":"- a","ru":"- б"}})");
  auto summary = node_.publish("stable", 2, "1.1.0", build2, [&](ReleaseOptions& o) {
    o.notes = notes_dir / "notes.json";
    o.critical = true;
    o.updater_version = "0.3.0";
  });
  // build1_ has 4 files; one is erased and one is added, which leaves 4.
  EXPECT_EQ(summary.files, 4u);

  const auto channel = dir_ / "node/stable";
  // The parser is given the file name, channel and platform the document must match.
  auto feed = format::parse_feed(signed_document(channel / "feed-win32-x64.json", node_.public_key()),
                                 "feed-win32-x64.json", "stable", "win32-x64");
  ASSERT_TRUE(feed) << feed.error().message;
  ASSERT_TRUE(feed->latest);
  EXPECT_EQ(feed->latest->build, 2u);
  EXPECT_EQ(feed->latest->version, "1.1.0");
  EXPECT_TRUE(feed->latest->critical);
  EXPECT_EQ(feed->latest->manifest, "manifest-2-win32-x64.json");
  EXPECT_EQ(feed->latest->notes, "notes-2.json");
  EXPECT_EQ(feed->latest->install_size, summary.install_size);
  EXPECT_EQ(feed->updater.version, "0.3.0");
  // The history starts with the build on offer, its notes included, so that an
  // updater showing the history shows what it offers.
  ASSERT_EQ(feed->history.size(), 2u);
  // The first history entry is compared field by field with the offered build, using the feed's
  // own date.
  EXPECT_EQ(feed->history[0], (format::HistoryEntry{2, "1.1.0", feed->latest->date, "notes-2.json"}));
  EXPECT_EQ(feed->history[1].build, 1u);
  EXPECT_EQ(feed->history[1].version, "1.0.0");
  // The feed pins the manifest's exact bytes, the manifest names its channel, and
  // without an expiry option the feed does not expire.
  EXPECT_EQ(feed->latest->manifest_hash, format::blake3_hex(read_text(channel / "manifest-2-win32-x64.json")));
  EXPECT_EQ(feed->expires, std::nullopt);

  auto notes = format::parse_release_notes(signed_document(channel / "notes-2.json", node_.public_key()), "notes-2.json");
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->summary.ru, "Быстрее");

  std::set<std::string> referenced;
  // Both manifests are checked against the tree they came from, and every chunk hash they name is
  // collected for the storage check at the end.
  for (const auto& [build, tree] : {std::pair<std::uint64_t, const TreeSpec&>{1, build1_}, {2, build2}}) {
    const std::string name = fmt::format("manifest-{}-win32-x64.json", build);
    auto manifest = format::parse_manifest(signed_document(channel / name, node_.public_key()), name, build, "win32-x64");
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_EQ(manifest->channel, "stable");
    ASSERT_EQ(manifest->files.size(), tree.size());
    for (const auto& file : manifest->files) {
      SCOPED_TRACE(file.path);
      const std::string& content = tree.at(file.path);
      EXPECT_EQ(file.size, content.size());
      EXPECT_EQ(file.blake3, format::blake3_hex(content));
      for (const auto& chunk : file.chunks) {
        referenced.insert(chunk.hash);
        // Chunks are stored as chunks/<first two hash characters>/<hash>.zst.
        const auto chunk_file = dir_ / "node/chunks" / chunk.hash.substr(0, 2) / (chunk.hash + ".zst");
        const std::string compressed = read_text(chunk_file);
        EXPECT_EQ(compressed.size(), chunk.zsize);
        auto raw = format::decompress_chunk(compressed);
        ASSERT_TRUE(raw);
        EXPECT_EQ(format::blake3_hex(*raw), chunk.hash);
        // Each chunk must decompress to its hash and to the exact slice of the file that its
        // offset and size name.
        EXPECT_EQ(*raw, content.substr(chunk.offset, chunk.size));
      }
    }
  }
  // A chunk shared by the two builds is stored once, and nothing else is stored.
  std::set<std::string> stored;
  // Relative paths look like "ab/<64-character hash>.zst"; substr(3, 64) skips the three-character
  // folder prefix and keeps the hash.
  for (const auto& [rel, content] : snapshot(dir_ / "node/chunks")) stored.insert(rel.substr(3, 64));
  EXPECT_EQ(stored, referenced);
}

TEST_F(ReleaseTest, ExpiryIsKeptByEveryCommandThatRewritesTheFeedAndVerifyWatchesIt) {
  const auto feed_path = dir_ / "node/stable/feed-win32-x64.json";
  // Reads the feed without checking its signature; this test is about the expiry field only.
  const auto feed_of = [&] { return format::feed_from_json(read_text(feed_path)).value(); };
  // Whole seconds since the epoch, the unit the parsed timestamps are compared in.
  const auto now = [] {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  // Each rewrite sets the expiry from its own time.
  const auto expects_expiry_in = [&](std::int64_t days, std::int64_t before) {
    const auto expires = feed_of().expires;
    ASSERT_TRUE(expires);
    const auto at = format::parse_utc_timestamp(*expires);
    ASSERT_TRUE(at) << *expires;
    EXPECT_GE(*at, before + days * 86400);
    EXPECT_LE(*at, now() + days * 86400);
  };
  ChannelTarget stable = target("stable");
  TreeSpec other = build1_;
  other["quolatalk.exe"] = "2";

  struct Step {
    std::string name;
    std::function<void()> run;
    std::int64_t days;
  } steps[] = {
      {"release with the option", [&] { node_.publish("stable", 1, "1.0.0", build1_, [](ReleaseOptions& o) { o.expires_in_days = 30; }); }, 30},
      {"release without it", [&] { node_.publish("stable", 2, "1.0.1", other); }, 30},
      {"yank", [&] { ASSERT_TRUE(yank_build(stable, 2)); }, 30},
      {"rollback", [&] { ASSERT_TRUE(roll_back(stable, {1, std::nullopt, false})); }, 30},
      {"prune", [&] { ASSERT_TRUE(prune_node(dir_ / "node", node_.private_key_pem(), 1)); }, 30},
      {"resign with another setting",
       [&] {
         ChannelTarget t = stable;
         t.expires_in_days = 7;
         ASSERT_TRUE(resign_channel(t));
       },
       7},
      {"resign as a cron job does", [&] { ASSERT_TRUE(resign_channel(stable)); }, 7},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const auto before = now();
    step.run();
    expects_expiry_in(step.days, before);
  }

  // verify: an expired feed is a problem, one that expires within a day a warning.
  const auto sign_with_expiry = [&](std::int64_t at) {
    auto feed = feed_of();
    feed.expires = format::format_utc_timestamp(at);
    const std::string text = format::feed_to_json(feed).value();
    test::write_text(feed_path, text);
    test::write_text(feed_path.string() + ".sig", format::sign_document(node_.private_key_pem(), text).value());
  };
  // One hour ahead is within a day: verify_node reports no problem but gives exactly one warning,
  // and list_node shows the hint.
  sign_with_expiry(now() + 3600);
  std::vector<std::string> warnings;
  auto soon = verify_node(dir_ / "node", {node_.public_key()}, &warnings);
  ASSERT_TRUE(soon);
  EXPECT_TRUE(soon->empty()) << fmt::format("{}", fmt::join(*soon, "\n"));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("within a day"), std::string::npos) << warnings[0];
  EXPECT_NE(list_node(dir_ / "node").value().find("(within a day: re-sign it)"), std::string::npos);
  // Sixty seconds in the past is expired, which verify_node reports as a problem rather than a
  // warning.
  sign_with_expiry(now() - 60);
  auto expired = verify_node(dir_ / "node", {node_.public_key()});
  ASSERT_TRUE(expired);
  ASSERT_EQ(expired->size(), 1u);
  EXPECT_NE((*expired)[0].find("feed-win32-x64.json: expired at "), std::string::npos) << (*expired)[0];
  EXPECT_NE(list_node(dir_ / "node").value().find("(EXPIRED: clients refuse this feed; re-sign it)"),
            std::string::npos);
}

// Build 2 is published critical, then yanked, which leaves critical_since at 2 above the latest
// build 1. The rollback and promote cases must keep it, and only clear_critical lowers it.
TEST_F(ReleaseTest, AMistakenCriticalIsLoweredOnPurposeAndVerifyFlagsIt) {
  ChannelTarget stable = target("stable");
  TreeSpec other = build1_;
  other["quolatalk.exe"] = "2";
  node_.publish("stable", 1, "1.0.0", build1_);
  node_.publish("stable", 2, "1.0.2", other, [](ReleaseOptions& o) { o.critical = true; });
  const auto problems = [&] { return verify_node(dir_ / "node", {node_.public_key()}).value(); };
  const auto critical_since = [&] {
    return format::feed_from_json(read_text(dir_ / "node/stable/feed-win32-x64.json")).value().critical_since;
  };
  ASSERT_TRUE(yank_build(stable, 2));
  EXPECT_EQ(critical_since(), 2u);
  ASSERT_EQ(problems().size(), 1u);
  EXPECT_NE(problems()[0].find("critical_since 2 is above the latest build 1"), std::string::npos) << problems()[0];

  struct Case {
    std::string name;
    std::function<Result<void>()> run;
  } cases[] = {
      {"rollback", [&]() -> Result<void> { return roll_back(stable, {1, std::nullopt, false}).map([](auto) {}); }},
      {"promote",
       [&]() -> Result<void> {
         // The promote case first needs a build 9 in beta to promote from.
         node_.publish("beta", 9, "1.0.9", build1_);
         return promote_build(stable, "beta", 9, false);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.run());
    EXPECT_EQ(critical_since(), 2u);  // kept unless lowered on purpose
  }
  // With clear_critical set, the rollback removes critical_since, and verify_node then has nothing
  // to report.
  stable.clear_critical = true;
  ASSERT_TRUE(roll_back(stable, {1, std::nullopt, false}));
  EXPECT_EQ(critical_since(), std::nullopt);
  EXPECT_TRUE(problems().empty()) << fmt::format("{}", fmt::join(problems(), "\n"));
}

TEST_F(ReleaseTest, TheFeedOffersTheUpdaterOfTheBuildThatIsLatest) {
  const std::string marker = UPD_UPDATER_VERSION_MARKER;
  const auto with_updater = [&](const std::string& version, const std::string& app) {
    // Fakes an updater executable whose bytes hold the marker, the version and a closing NUL, the
    // form the version scan in check_updater_in_tree looks for.
    return TreeSpec{{"quolatalk.exe", app}, {"quolatalk-updater.exe", "MZ" + marker + version + '\0'}};
  };
  const auto checked = [](ReleaseOptions& o) { o.check_updater_in_tree = true; };
  node_.publish("stable", 1, "1.0.0", with_updater("0.3.0", "1"), checked);
  node_.publish("stable", 2, "1.0.2", with_updater("0.4.0", "2"), checked);
  node_.publish("beta", 3, "1.0.3", with_updater("0.5.0", "3"), checked);
  ChannelTarget stable = target("stable");
  const auto updater = [&] {
    return format::feed_from_json(read_text(dir_ / "node/stable/feed-win32-x64.json")).value().updater.version;
  };
  // Yanking build 2 leaves build 1 as latest, so the feed offers build 1's updater 0.3.0.
  ASSERT_TRUE(yank_build(stable, 2));
  EXPECT_EQ(updater(), "0.3.0");
  // Promoting beta's build 3 brings its updater 0.5.0 with it.
  ASSERT_TRUE(promote_build(stable, "beta", 3, false));
  EXPECT_EQ(updater(), "0.5.0");
  ASSERT_TRUE(yank_build(stable, 3));
  // After yanking 3, rolling back to build 1's content under a new number offers build 1's updater
  // again.
  ASSERT_TRUE(roll_back(stable, {1, std::nullopt, false}));
  EXPECT_EQ(updater(), "0.3.0");
  EXPECT_TRUE(verify_node(dir_ / "node", {node_.public_key()}).value().empty());

  // verify notices a feed whose updater is not the latest build's.
  auto feed = format::feed_from_json(read_text(dir_ / "node/stable/feed-win32-x64.json")).value();
  // The feed is edited to claim build 2's updater and signed again, so the updater mismatch is the
  // only problem. The message names build 4 because builds 1, 2 and 3 are taken and the rollback
  // took the next number.
  feed.updater.version = "0.4.0";
  const std::string text = format::feed_to_json(feed).value();
  test::write_text(dir_ / "node/stable/feed-win32-x64.json", text);
  test::write_text(dir_ / "node/stable/feed-win32-x64.json.sig",
                   format::sign_document(node_.private_key_pem(), text).value());
  const auto problems = verify_node(dir_ / "node", {node_.public_key()}).value();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("updater version 0.4.0, but build 4 carries quolatalk-updater.exe 0.3.0"),
            std::string::npos)
      << problems[0];
}

TEST_F(ReleaseTest, ChannelsAndKeysThatAreLikelyMistakesAreRefused) {
  node_.publish("stable", 1, "1.0.0", build1_);
  // A freshly made key that the node has never seen.
  const auto other_key = format::generate_signing_key().value().private_key_pem;
  TempDir trees;
  test::make_tree(trees / "good", {{"quolatalk.exe", "app"}});
  const std::string suggestion = "; to make another channel on purpose, add --new-channel";
  struct Case {
    std::string name;
    std::function<void(ReleaseOptions&)> adjust;
    std::string message;
  } cases[] = {
      {"a new channel signed with another key",
       [&](ReleaseOptions& o) {
         o.channel = "beta";
         o.signing_key = other_key;
       },
       "is not one of the node's keys ("},
      {"a misspelt channel", [](ReleaseOptions& o) { o.channel = "stabel"; },
       "--channel 'stabel' is not one of stable, beta, nightly, test (did you mean stable?)" + suggestion},
      {"a channel in capitals", [](ReleaseOptions& o) { o.channel = "Stable"; },
       "--channel 'Stable' is not one of stable, beta, nightly, test (did you mean stable?)" + suggestion},
      {"an unknown channel", [](ReleaseOptions& o) { o.channel = "canary"; },
       "--channel 'canary' is not one of stable, beta, nightly, test" + suggestion},
      {"the chunk folder, even on purpose",
       [](ReleaseOptions& o) {
         o.channel = "chunks";
         o.new_channel = true;
       },
       "--channel 'chunks' is a folder of the node, not a channel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = refused_message(trees / "good", c.adjust);
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
  // On purpose: a new channel name, another key.
  node_.publish("canary", 2, "1.0.2", {{"quolatalk.exe", "app"}}, [](ReleaseOptions& o) { o.new_channel = true; });
  node_.publish("beta", 3, "1.0.3", {{"quolatalk.exe", "app"}}, [&](ReleaseOptions& o) {
    o.signing_key = other_key;
    o.rotate_key = true;
  });
  // A channel the node has is no mistake.
  node_.publish("canary", 4, "1.0.4", {{"quolatalk.exe", "app"}});
}

// Patches are made at a moderate level unless a level is asked for.
TEST_F(ReleaseTest, PatchesAreMadeAtAModerateLevelUnlessAskedOtherwise) {
  // Text with repeats, so that each level makes a patch of its own.
  std::string old_file;
  // Line texts reuse numbers below 1000 and below 13, so lines recur and each compression level
  // has matches to find.
  for (int i = 0; old_file.size() < 300'000; ++i) old_file += fmt::format("line {} of {}\n", i * 7919 % 1000, i % 13);
  std::string new_file = old_file;
  // A '#' every 4000 bytes from offset 100 gives about 75 small edits spread over the file.
  for (std::size_t at = 100; at < new_file.size(); at += 4'000) new_file[at] = '#';
  std::set<std::string> distinct;
  // If two levels produced the same patch bytes, the cases below could not tell which level had
  // been used.
  for (int level : {3, kDefaultMaxPatchLevel, 19}) distinct.insert(*format::make_patch(old_file, new_file, level));
  ASSERT_EQ(distinct.size(), 3u);
  struct Case {
    const char* name;
    std::optional<int> patch_level;
    int made_at;
  } cases[] = {{"default", std::nullopt, kDefaultMaxPatchLevel}, {"asked for", 19, 19}, {"low", 3, 3}};
  std::uint64_t build = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto options = [&](ReleaseOptions& o) {
      // The chunk level is 19 in every case, so the default case shows that the patch level does
      // not follow the chunk level.
      o.patch_builds = 1;
      o.level = 19;
      o.patch_level = c.patch_level;
    };
    // Each case publishes an old and a new build, numbers 1 and 2, then 3 and 4, then 5 and 6, so
    // exactly one patch is made from the old f.bin to the new one.
    node_.publish("stable", ++build, fmt::format("1.0.{}", build), {{"quolatalk.exe", "app"}, {"f.bin", old_file}},
                  options);
    const auto published = node_.publish("stable", ++build, fmt::format("1.0.{}", build),
                                         {{"quolatalk.exe", "app"}, {"f.bin", new_file}}, options);
    ASSERT_EQ(published.patches, 1u);
    const auto expected = format::make_patch(old_file, new_file, c.made_at);
    ASSERT_TRUE(expected);
    // A patch is stored under the hash of its bytes, so finding the file that make_patch gives at
    // the expected level proves which level was used.
    EXPECT_TRUE(std::filesystem::exists(dir_ / "node" / format::patch_path(format::blake3_hex(*expected))));
  }
}

TEST_F(ReleaseTest, PruneAndVerifyLookAfterPatches) {
  TreeSpec second = build1_;
  // Seven bytes at offset 1000 are replaced by the seven bytes of "changed", so the size stays the
  // same and only one region differs.
  second["resources/app.asar"] = big_.substr(0, 1000) + "changed" + big_.substr(1007);
  const auto with_patches = [](ReleaseOptions& o) { o.patch_builds = 3; };
  node_.publish("stable", 1, "1.0.0", build1_, with_patches);
  auto published = node_.publish("stable", 2, "1.0.1", second, with_patches);
  ASSERT_GT(published.patches, 0u);
  const auto patch_files = [&] {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "node/patches"))
      if (entry.is_regular_file()) files.push_back(entry.path());
    return files;
  };
  // Every patch counted by the publish has its own file.
  ASSERT_EQ(patch_files().size(), published.patches);
  EXPECT_TRUE(verify_node(dir_ / "node", {node_.public_key()}).value().empty());
  const auto patch = patch_files().front();
  const std::string good = read_text(patch);
  std::string damaged = good;
  // Flipping the lowest bit of the last byte keeps the size but breaks the hash.
  damaged.back() = static_cast<char>(damaged.back() ^ 1);
  test::write_text(patch, damaged);
  const auto problems = verify_node(dir_ / "node", {node_.public_key()}).value();
  ASSERT_EQ(problems.size(), 1u);
  // The problem names the patch by its file stem, the hash without ".zst".
  EXPECT_EQ(problems[0], fmt::format("patch {}: its bytes do not have its hash", patch.stem().string()));
  // The good bytes are written back, so the prune below starts from a node that verifies.
  test::write_text(patch, good);

  // Build 2 pruned away: its patches go with it.
  TreeSpec third = build1_;
  third["quolatalk.exe"] = "3";
  node_.publish("stable", 3, "1.0.3", third);
  auto pruned = prune_node(dir_ / "node", node_.private_key_pem(), 1);
  ASSERT_TRUE(pruned) << pruned.error().message;
  EXPECT_EQ(pruned->removed_patches, published.patches);
  EXPECT_TRUE(patch_files().empty());
}

TEST_F(ReleaseTest, MistakesAreRefusedBeforeAnythingIsWritten) {
  node_.publish("stable", 5, "1.0.0", build1_);
  TempDir trees;
  const std::string marker = UPD_UPDATER_VERSION_MARKER;
  // Each helper writes into the shared trees folder and returns the path, so a case can build its
  // input inside its adjust function.
  const auto tree = [&](const std::string& name, const TreeSpec& spec) {
    test::make_tree(trees / name, spec);
    return trees / name;
  };
  const auto notes = [&](const std::string& name, const std::string& text) {
    test::write_text(trees / name, text);
    return trees / name;
  };
  const std::string ok_notes = R"({"summary":{"en":"s","ru":"с"},"notes":{"en":"n","ru":"н"}})";
  const auto good = tree("good", {{"quolatalk.exe", "app"}, {"a.txt", "a"}});
  // A folder with no files at all, for the empty-tree case.
  std::filesystem::create_directories(trees / "empty");
  const auto other_key = format::generate_signing_key().value().private_key_pem;

  struct Case {
    std::string name;
    std::function<void(ReleaseOptions&)> adjust;
    std::string message;  // the message contains this
  } cases[] = {
      {"empty tree", [&](ReleaseOptions& o) { o.tree = trees / "empty"; },
       ": the tree is empty; a release needs at least quolatalk.exe at its top"},
      {"no quolatalk.exe", [&](ReleaseOptions& o) { o.tree = tree("noexe", {{"a.txt", "a"}}); },
       ": no quolatalk.exe at its top; installations updated to it could no longer be found"},
      {"quolatalk.exe below the top",
       [&](ReleaseOptions& o) { o.tree = tree("deep", {{"bin/quolatalk.exe", "app"}}); }, ": no quolatalk.exe at its top"},
      {"device name", [&](ReleaseOptions& o) { o.tree = tree("con", {{"quolatalk.exe", "a"}, {"res/aux.txt", "x"}}); },
       ": 'res/aux.txt': 'aux.txt' is a reserved device name on Windows"},
      {"trailing dot", [&](ReleaseOptions& o) { o.tree = tree("dot", {{"quolatalk.exe", "a"}, {"readme.", "x"}}); },
       ": 'readme.': 'readme.' ends with a dot or a space, which Windows drops"},
      {"names equal without case",
       [&](ReleaseOptions& o) { o.tree = tree("case", {{"quolatalk.exe", "a"}, {"Data.txt", "x"}, {"data.txt", "y"}}); },
       ": 'Data.txt' and 'data.txt' are one name on Windows (letter case)"},
      {"updater version differs from the tree's updater",
       [&](ReleaseOptions& o) {
         // The version found in the tree's updater must match --updater-version once
         // check_updater_in_tree is on.
         o.tree = tree("upd", {{"quolatalk.exe", "a"}, {"quolatalk-updater.exe", "MZ" + marker + "0.2.0" + '\0'}});
         o.updater_version = "0.3.0";
         o.check_updater_in_tree = true;
       },
       ": quolatalk-updater.exe is version 0.2.0, not --updater-version 0.3.0"},
      {"updater without a version marker",
       [&](ReleaseOptions& o) {
         o.tree = tree("nomarker", {{"quolatalk.exe", "a"}, {"quolatalk-updater.exe", "MZ not ours"}});
         o.check_updater_in_tree = true;
       },
       ": quolatalk-updater.exe: no version marker found (is it a quolatalk-updater build?)"},
      {"notes for languages at the top",
       [&](ReleaseOptions& o) { o.notes = notes("n1.json", R"({"en":{"summary":"s"},"ru":{}})"); },
       "n1.json: unknown key 'en' (allowed: summary, notes) at line 1, column 2"},
      {"notes with keys in the wrong case",
       [&](ReleaseOptions& o) { o.notes = notes("n2.json", R"({"Summary":{"EN":"s"}})"); },
       "n2.json: unknown key 'Summary' (allowed: summary, notes)"},
      {"notes as an array", [&](ReleaseOptions& o) { o.notes = notes("n3.json", "[]"); },
       "n3.json: expected an object at the top, found array at line 1, column 1"},
      {"notes in a third language",
       [&](ReleaseOptions& o) {
         o.notes = notes("n4.json", R"({"summary":{"en":"s","ru":"с","de":"d"},"notes":{"en":"n","ru":"н"}})");
       },
       "n4.json: unknown key 'summary.de' (allowed: en, ru)"},
      {"notes missing a language",
       [&](ReleaseOptions& o) { o.notes = notes("n5.json", R"({"summary":{"en":"s","ru":"с"},"notes":{"en":"n"}})"); },
       "n5.json: missing 'notes.ru' at line 1, column 41"},
      {"notes with an empty text",
       [&](ReleaseOptions& o) {
         o.notes = notes("n6.json", R"({"summary":{"en":" ","ru":"с"},"notes":{"en":"n","ru":"н"}})");
       },
       "n6.json: 'summary.en' is empty at line 1, column 18"},
      {"another key than the channel's", [&](ReleaseOptions& o) { o.signing_key = other_key; },
       "stable/feed-win32-x64.json is signed with another key than --key (to change the channel's key on purpose, "
       "add --rotate-key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = refused_message(good, c.adjust);
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }

  // What Windows cannot hold is fine for another platform; the tree's updater gives
  // the feed its version; good notes and a deliberate key change publish.
  node_.publish("stable", 6, "1.1.0", {{"quolatalk.exe", "a"}, {"CON", "x"}, {"Data.txt", "1"}, {"data.txt", "2"}},
                [](ReleaseOptions& o) { o.platform = "linux-x64"; });
  // The updater version comes from the tree when none is given, and a key change with rotate_key
  // publishes.
  node_.publish("stable", 7, "1.1.0", {{"quolatalk.exe", "a"}, {"quolatalk-updater.exe", "MZ" + marker + "0.4.1" + '\0'}},
                [&](ReleaseOptions& o) {
                  o.check_updater_in_tree = true;
                  o.notes = notes("ok.json", ok_notes);
                  o.signing_key = other_key;
                  o.rotate_key = true;
                });
  const auto feed = format::feed_from_json(read_text(dir_ / "node/stable/feed-win32-x64.json"));
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed->updater.version, "0.4.1");
  EXPECT_EQ(feed->latest->build, 7u);
}

TEST_F(ReleaseTest, DryRunMeasuresAndWritesNothing) {
  node_.publish("stable", 5, "1.0.0", build1_);
  TreeSpec next = build1_;
  next["quolatalk.exe"] = seeded_bytes(300000, 9);
  TempDir trees;
  test::make_tree(trees / "next", next);
  const auto before = snapshot(dir_.path());
  ReleaseOptions o = next_build_of(trees / "next");
  // A dry run must measure the release without adding a single file, even temporary ones that a
  // snapshot would catch.
  o.dry_run = true;
  auto dry = publish_release(o);
  ASSERT_TRUE(dry) << dry.error().message;
  EXPECT_EQ(snapshot(dir_.path()), before);
  EXPECT_EQ(dry->files, next.size());
  EXPECT_GT(dry->new_chunks, 0u);
  EXPECT_EQ(dry->previous_build, 5u);
  // Only the app executable changed, so the new chunks are all a client on build 5 downloads,
  // which is less than a full download.
  EXPECT_EQ(dry->download_from_previous, dry->new_chunk_bytes);  // only the changed file's chunks are new
  EXPECT_LT(dry->download_from_previous, dry->download_size);

  o.dry_run = false;
  auto real = publish_release(o);
  ASSERT_TRUE(real) << real.error().message;
  // The real publish finds the same new chunks and size as the dry run, which shows the dry run
  // measured the real work.
  EXPECT_EQ(real->new_chunks, dry->new_chunks);
  EXPECT_EQ(real->download_size, dry->download_size);
}

TEST_F(ReleaseTest, RefusedControlsChangeNothing) {
  node_.publish("stable", 5, "1.0.0", build1_);
  TreeSpec beta_tree = build1_;
  beta_tree["quolatalk.exe"] = "beta";
  node_.publish("beta", 6, "1.1.0", beta_tree);
  const auto other_key = format::generate_signing_key().value().private_key_pem;
  const auto target = [&](const std::string& channel, const std::string& key) {
    ChannelTarget t;
    t.signing_key = key;
    t.root = dir_ / "node";
    t.channel = channel;
    return t;
  };
  const std::string key = node_.private_key_pem();
  struct Case {
    std::string name;
    std::function<Result<void>()> run;
    std::string message;
  } cases[] = {
      {"yank a build not in the feed", [&]() -> Result<void> { return yank_build(target("stable", key), 4).map([](auto) {}); },
       "build 4 is not in the feed of stable"},
      {"yank with another key", [&]() -> Result<void> { return yank_build(target("stable", other_key), 5).map([](auto) {}); },
       "stable/feed-win32-x64.json is signed with another key than --key"},
      {"yank in a channel without a feed",
       [&]() -> Result<void> { return yank_build(target("nightly", key), 5).map([](auto) {}); },
       "nightly has no feed for win32-x64"},
      {"roll back to a build the node lacks",
       [&]() -> Result<void> { return roll_back(target("stable", key), {3, std::nullopt, false}).map([](auto) {}); },
       "read manifest "},
      {"roll back under an old number",
       [&]() -> Result<void> { return roll_back(target("stable", key), {5, 5, false}).map([](auto) {}); },
       "build 5 is not newer than the latest build 5 of stable"},
      {"roll back under a number beta holds with other content",
       [&]() -> Result<void> {
         return roll_back(target("stable", key), {5, 6, false}).map([](auto) {});
       },
       "build 6 of win32-x64 was published in beta with other content"},
      {"promote a build the source lacks",
       [&]() -> Result<void> { return promote_build(target("stable", key), "beta", 7, false); },
       "build 7 is not in the feed of beta"},
      {"promote into the same channel",
       [&]() -> Result<void> { return promote_build(target("beta", key), "beta", 6, false); },
       "--from and --to name the same channel"},
      {"resign a channel without a feed",
       [&]() -> Result<void> { return resign_channel(target("nightly", key)).map([](auto) {}); },
       "nightly has no feed"},
  };
  // Each refused control must leave every file in the test folder as it was.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = snapshot(dir_.path());
    auto result = c.run();
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().message.find(c.message), std::string::npos) << result.error().message;
    EXPECT_EQ(snapshot(dir_.path()), before);
  }
}

TEST_F(ReleaseTest, EveryCommandThatRewritesAFeedLeadsItsHistoryWithTheLatestBuild) {
  TempDir notes_dir;
  const auto with_notes = [&](std::uint64_t build) {
    const auto path = notes_dir / fmt::format("n{}.json", build);
    // Doubled braces are literal braces in fmt, so build 3 writes
    // {"summary":{"en":"s3","ru":"с3"},...}.
    test::write_text(path, fmt::format(R"({{"summary":{{"en":"s{0}","ru":"с{0}"}},"notes":{{"en":"n","ru":"н"}}}})", build));
    return [path](ReleaseOptions& o) { o.notes = path; };
  };
  node_.publish("stable", 1, "1.0.0", build1_, with_notes(1));
  TreeSpec other = build1_;
  other["quolatalk.exe"] = "2";
  node_.publish("stable", 2, "1.0.2", other, with_notes(2));
  other["quolatalk.exe"] = "5";
  node_.publish("beta", 5, "1.0.5", other, with_notes(5));
  ChannelTarget stable = target("stable");
  const auto feed_path = dir_ / "node/stable/feed-win32-x64.json";
  const auto feed = [&] { return format::feed_from_json(signed_document(feed_path, node_.public_key())).value(); };

  struct Step {
    std::string name;
    std::function<void()> run;
    std::uint64_t latest;
    std::vector<std::uint64_t> history;
  } steps[] = {
      {"release", [&] { node_.publish("stable", 3, "1.0.3", build1_, with_notes(3)); }, 3, {3, 2, 1}},
      {"yank", [&] { ASSERT_TRUE(yank_build(stable, 3)); }, 2, {2, 1}},
      {"promote", [&] { ASSERT_TRUE(promote_build(stable, "beta", 5, false)); }, 5, {5, 2, 1}},
      {"rollback", [&] { ASSERT_TRUE(roll_back(stable, {1, std::nullopt, false})); }, 6, {6, 5, 2, 1}},
      {"resign of a feed written before the rule",
       [&] {
         // Drops the leading history entry and signs again, giving a feed without the offered
         // build at the head of its history.
         auto old = feed();
         old.history.erase(old.history.begin());
         const std::string text = format::feed_to_json(old).value();
         test::write_text(feed_path, text);
         test::write_text(feed_path.string() + ".sig", format::sign_document(node_.private_key_pem(), text).value());
         ASSERT_TRUE(resign_channel(stable));
       },
       6, {6, 5, 2, 1}},
      {"prune", [&] { ASSERT_TRUE(prune_node(dir_ / "node", node_.private_key_pem(), 2)); }, 6, {6, 5}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.run();
    const auto now = feed();
    ASSERT_TRUE(now.latest);
    EXPECT_EQ(now.latest->build, step.latest);
    std::vector<std::uint64_t> history;
    for (const auto& h : now.history) history.push_back(h.build);
    EXPECT_EQ(history, step.history);
    ASSERT_FALSE(now.history.empty());
    // The first history entry must match the offered build in number, version, date and notes.
    EXPECT_EQ(now.history[0],
              (format::HistoryEntry{now.latest->build, now.latest->version, now.latest->date, now.latest->notes}));
  }
  // The promoted build brought its notes, and the first build of a channel lists itself.
  EXPECT_EQ(feed().history[1].notes, "notes-5.json");
  const auto beta = format::feed_from_json(read_text(dir_ / "node/beta/feed-win32-x64.json")).value();
  ASSERT_EQ(beta.history.size(), 1u);
  EXPECT_EQ(beta.history[0].notes, "notes-5.json");
}

TEST_F(ReleaseTest, AYankedBuildNumberIsNeverUsedAgainAfterPrune) {
  ChannelTarget stable = target("stable");
  TreeSpec bad = build1_;
  bad["quolatalk.exe"] = "bad";
  TreeSpec other = build1_;
  other["quolatalk.exe"] = "other";
  node_.publish("stable", 1, "1.0.0", build1_);
  node_.publish("stable", 2, "1.0.2", bad);
  ASSERT_TRUE(yank_build(stable, 2));
  // list_node reports the yank beside the remaining history.
  EXPECT_NE(list_node(dir_ / "node").value().find("; history 1; yanked 2; updater"), std::string::npos)
      << list_node(dir_ / "node").value();

  struct Case {
    std::string name;
    std::function<void()> prepare;
  } cases[] = {
      {"with the yank recorded", [] {}},
      {"in a node written before the record, the yanked manifest still there",
       [&] { std::filesystem::remove(dir_ / "node/stable/builds-win32-x64.json"); }},
  };
  TempDir trees;
  test::make_tree(trees / "other", other);
  test::make_tree(trees / "bad", bad);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    // Both other content and the yanked content itself are refused, and force does not help.
    for (const auto& tree : {trees / "other", trees / "bad"}) {
      const std::string message = refused_message(tree, [](ReleaseOptions& o) {
        o.build = 2;
        o.force = true;
      });
      EXPECT_EQ(message, "build 2 of win32-x64 was yanked from stable; a yanked build number is never used again: "
                         "publish it under a new build number");
    }
  }

  // Prune takes the yanked build's files, never its record.
  auto pruned = prune_node(dir_ / "node", node_.private_key_pem(), 1);
  ASSERT_TRUE(pruned) << pruned.error().message;
  ASSERT_FALSE(std::filesystem::exists(dir_ / "node/stable/manifest-2-win32-x64.json"));
  signed_document(dir_ / "node/stable/builds-win32-x64.json", node_.public_key());
  EXPECT_NE(refused_message(trees / "other", [](ReleaseOptions& o) { o.build = 2; }).find("was yanked from stable"),
            std::string::npos);
  // A rollback may not take the yanked number either.
  auto reused = roll_back(stable, {1, 2, false});
  ASSERT_FALSE(reused);
  EXPECT_NE(reused.error().message.find("build 2 of win32-x64 was yanked from stable"), std::string::npos);
  // A rollback takes a number above the yanked one, so clients on it move.
  auto rolled = roll_back(stable, {1, std::nullopt, false});
  ASSERT_TRUE(rolled) << rolled.error().message;
  // Builds 1 and 2 are taken, so the rollback takes 3, above the yanked number.
  EXPECT_EQ(*rolled, 3u);
}

TEST_F(ReleaseTest, AFeedAndItsSignatureChangeAsOneUnit) {
  node_.publish("stable", 1, "1.0.0", build1_);
  const auto channel = dir_ / "node/stable";
  const std::string feed = (channel / "feed-win32-x64.json").string();
  std::vector<std::string> steps;
  std::mutex steps_mutex;
  // Records each file operation on the feed or its signature, including their .new names; a return
  // of 0 lets the operation go ahead.
  platform::set_fault_hook([&](std::string_view operation, const std::filesystem::path& path) {
    const std::string text = path.string();
    if (text.starts_with(feed)) {
      std::lock_guard lock(steps_mutex);
      steps.push_back(fmt::format("{} {}", operation, text.substr(channel.string().size() + 1)));
    }
    return 0;
  });
  TreeSpec next = build1_;
  next["quolatalk.exe"] = "2";
  node_.publish("stable", 2, "1.0.2", next);
  platform::set_fault_hook(nullptr);
  // The signature is written first under its own name, then the feed; the two renames
  // follow each other with nothing in between.
  const auto at = [&](const std::string& step) {
    // Gives the position of a step, or steps.size() when the step was not recorded.
    return std::find(steps.begin(), steps.end(), step) - steps.begin();
  };
  const auto sig_written = at("write feed-win32-x64.json.sig.new");
  const auto feed_written = at("write feed-win32-x64.json.new");
  const auto feed_renamed = at("rename feed-win32-x64.json.new");
  // Checks the feed rename was recorded at all, so the order checks below compare real positions.
  ASSERT_LT(feed_renamed, static_cast<std::ptrdiff_t>(steps.size())) << fmt::format("{}", fmt::join(steps, "\n"));
  EXPECT_LT(sig_written, feed_written);
  EXPECT_LT(feed_written, feed_renamed);
  ASSERT_LT(feed_renamed + 1, static_cast<std::ptrdiff_t>(steps.size()));
  // The signature rename comes right after the feed rename, leaving the shortest gap in which the
  // two do not match.
  EXPECT_EQ(steps[feed_renamed + 1], "rename feed-win32-x64.json.sig.new");
  signed_document(channel / "feed-win32-x64.json", node_.public_key());

  // A feed that cannot be written leaves the old pair whole and no new files behind.
  const auto before = snapshot(dir_ / "node");
  // Only the write of the feed's .new file fails; a non-zero return from the hook makes that
  // operation fail.
  platform::set_fault_hook([&](std::string_view operation, const std::filesystem::path& path) {
    return operation == "write" && path.string() == feed + ".new" ? 28 : 0;
  });
  ChannelTarget stable = target("stable");
  // A new expiry makes the resign change the feed, so there is a real write to fail.
  stable.expires_in_days = 5;
  auto refused = resign_channel(stable);
  platform::set_fault_hook(nullptr);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("write " + feed), std::string::npos) << refused.error().message;
  const auto after = snapshot(dir_ / "node");
  EXPECT_EQ(after.at("stable/feed-win32-x64.json"), before.at("stable/feed-win32-x64.json"));
  EXPECT_EQ(after.at("stable/feed-win32-x64.json.sig"), before.at("stable/feed-win32-x64.json.sig"));
  // The failed resign must not leave behind a .new file for the feed or for its signature.
  EXPECT_EQ(after.count("stable/feed-win32-x64.json.new") + after.count("stable/feed-win32-x64.json.sig.new"), 0u);
}

TEST_F(ReleaseTest, PublishingTheSameInputAgainChangesNothing) {
  node_.publish("stable", 1, "1.0.0", build1_);
  const auto before = snapshot(dir_ / "node");
  auto again = node_.publish("stable", 1, "1.0.0", build1_, [](ReleaseOptions& o) {
    o.force = true;
    o.created.reset();  // kept from the first publish
  });
  // Every chunk is already stored, and the rewritten files match the old bytes.
  EXPECT_EQ(again.new_chunks, 0u);
  EXPECT_EQ(snapshot(dir_ / "node"), before);
}

TEST_F(ReleaseTest, BadInputFailsCleanlyAndLeavesTheNodeAsItWas) {
  node_.publish("stable", 5, "1.0.0", build1_);
  const auto before = snapshot(dir_ / "node");
  TempDir trees;
  test::make_tree(trees / "good", {{"quolatalk.exe", "app"}, {"a.txt", "a"}});
  test::make_tree(trees / "linked", {{"quolatalk.exe", "app"}, {"a.txt", "a"}, {"sub/b.txt", "b"}});
  std::filesystem::create_symlink("a.txt", trees / "linked/link");
  // Three links: a file link, a link inside a subfolder and a folder link. The error counts them
  // and lists them in path order.
  std::filesystem::create_symlink("b.txt", trees / "linked/sub/b-link");
  std::filesystem::create_directory_symlink("sub", trees / "linked/sub-link");

  struct Case {
    const char* name;
    std::function<void(ReleaseOptions&)> adjust;
    std::string message;
  } cases[] = {
      {"missing tree", [&](ReleaseOptions& o) { o.tree = trees / "absent"; },
       "read tree " + (trees / "absent").string() + ": not a directory"},
      {"links in tree", [&](ReleaseOptions& o) { o.tree = trees / "linked"; },
       "read tree " + (trees / "linked").string() + ": symbolic links cannot be published (3): link, sub-link, sub/b-link"},
      {"bad key", [&](ReleaseOptions& o) { o.signing_key = "not a key"; },
       "read private key: not an Ed25519 private key in PEM form"},
      {"same build, other content", [&](ReleaseOptions& o) { o.build = 5; },
       "build 5 of win32-x64 was published in stable with other content; a build number names one content for ever"},
      {"same build, other content, forced", [&](ReleaseOptions& o) {
         o.build = 5;
         o.force = true;
       },
       "build 5 of win32-x64 was published in stable with other content; a build number names one content for ever"},
      {"older build", [&](ReleaseOptions& o) { o.build = 4; },
       "build 4 is not newer than the latest build 5 of stable (use --force)"},
      {"bad notes", [&](ReleaseOptions& o) { o.notes = trees / "absent.json"; }, "notes " + (trees / "absent.json").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = refused_message(trees / "good", c.adjust);
    // rfind with position 0 returning 0 means the message starts with the expected text.
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    EXPECT_EQ(snapshot(dir_ / "node"), before);
  }
}

TEST_F(ReleaseTest, UnsafeNamesAndBadVersionsAreRefusedBeforeAnythingIsWritten) {
  node_.publish("stable", 5, "1.0.0", build1_);
  TempDir trees;
  test::make_tree(trees / "good", {{"quolatalk.exe", "app"}, {"a.txt", "a"}});
  // Their chunks are new to the node, so storing them first would show.
  test::make_tree(trees / "colon", {{"quolatalk.exe", "app"}, {"a.txt", "a"}, {"sub/a:b", "x"}});
  test::make_tree(trees / "backslash", {{"quolatalk.exe", "app"}, {"a.txt", "a"}, {"a\\b", "y"}});
  test::make_tree(trees / "work", {{"quolatalk.exe", "app"}, {"a.txt", "a"}, {".QUOLA-update/installed.json", "z"}});
  // Channel and platform names must be plain names from this set of characters.
  const std::string plain = "is not a plain name (letters, digits, '-', '_' and '.'; not '.' or '..')";
  const std::string version = "is not a version (three dot-separated numbers such as 1.4.0)";

  struct Case {
    std::string name;
    std::function<void(ReleaseOptions&)> adjust;
    std::string message;
  };
  std::vector<Case> cases = {
      {"empty channel", [](ReleaseOptions& o) { o.channel = ""; }, "--channel must not be empty"},
      {"empty platform", [](ReleaseOptions& o) { o.platform = ""; }, "--platform must not be empty"},
      {"platform path", [](ReleaseOptions& o) { o.platform = "../../plat"; }, "--platform '../../plat' " + plain},
      {"':' in the tree", [&](ReleaseOptions& o) { o.tree = trees / "colon"; },
       "read tree " + (trees / "colon").string() + ": bad path 'sub/a:b': ':' (ADS/drive)"},
      {"'\\' in the tree", [&](ReleaseOptions& o) { o.tree = trees / "backslash"; },
       "read tree " + (trees / "backslash").string() + ": bad path 'a\\b': '\\' separator"},
      {"the updater's work folder in the tree", [&](ReleaseOptions& o) { o.tree = trees / "work"; },
       "read tree " + (trees / "work").string() +
           ": bad path '.QUOLA-update/installed.json': work folder '.quola-update'"},
  };
  // Escapes, separators, an absolute path, a space and a non-ASCII letter are all refused as
  // channel names.
  for (const std::string channel : {"../escaped", "..", ".", "a/b", "a\\b", "/abs", "st able", "bêta"})
    cases.push_back({"channel " + channel, [=](ReleaseOptions& o) { o.channel = channel; },
                     "--channel '" + channel + "' " + plain});
  // Versions need exactly three numbers with no sign or padding; the last one is one above the
  // largest 64-bit unsigned value, which the accepted ...615 version below is.
  for (const std::string v : {"", "1.2", "1.2.3.4", "1.2.x", "1..3", " 1.2.3", "+1.2.3", "-1.2.3",
                              "18446744073709551616.0.0"})
    cases.push_back({"updater version '" + v + "'", [=](ReleaseOptions& o) { o.updater_version = v; },
                     "--updater-version '" + v + "' " + version});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refused_message(trees / "good", c.adjust), c.message);
  }

  // Plain names with every allowed kind of character, and a large version, still publish.
  node_.publish("beta-2.x_y", 1, "1.0.0", {{"quolatalk.exe", "app"}, {"a.txt", "a"}}, [](ReleaseOptions& o) {
    o.platform = "win32-x64";
    o.new_channel = true;
    o.updater_version = "18446744073709551615.0.10";
  });
  EXPECT_TRUE(std::filesystem::exists(dir_ / "node/beta-2.x_y/feed-win32-x64.json"));
}

}  // namespace
}  // namespace upd::publisher
