#include "publisher/release.h"

#include <chrono>
#include <functional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "format/blake3_hash.h"
#include "format/chunk_codec.h"
#include "format/feed.h"
#include "format/manifest.h"
#include "format/release_notes.h"
#include "format/signature.h"
#include "format/utc_time.h"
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
  std::map<std::string, std::string> files;
  if (!std::filesystem::exists(root)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files[entry.path().lexically_relative(root).string()] = read_text(entry.path());
  return files;
}

std::string signed_document(const std::filesystem::path& path, const std::string& key) {
  const std::string document = read_text(path);
  EXPECT_TRUE(format::verify_signature({key}, document, read_text(path.string() + ".sig"))) << path;
  return document;
}

class ReleaseTest : public ::testing::Test {
 protected:
  TempDir dir_;
  ReleaseFixture node_{dir_ / "node"};
  const std::string big_ = seeded_bytes(3 * 1024 * 1024, 7);  // several chunks
  TreeSpec build1_{{"quolatalk.exe", seeded_bytes(300000, 1)},
                   {"resources/app.asar", big_},
                   {"resources/old.txt", "removed in build 2"},
                   {"empty.dat", ""}};

  // Build 6 of "stable" from `tree`, into the node.
  ReleaseOptions next_build_of(const std::filesystem::path& tree) const {
    ReleaseOptions o;
    o.private_key_pem = node_.private_key_pem();
    o.root = dir_ / "node";
    o.channel = "stable";
    o.build = 6;
    o.version = "1.1.0";
    o.tree = tree;
    o.level = 3;
    return o;
  }

  // Publishes build 6 from `tree` as `adjust` changes it; expects it to fail and to
  // leave everything in the test folder as it was (the node and what lies beside it),
  // and returns the message.
  std::string refused_message(const std::filesystem::path& tree, const std::function<void(ReleaseOptions&)>& adjust) {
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
  EXPECT_EQ(summary.files, 4u);

  const auto channel = dir_ / "node/stable";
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
  ASSERT_EQ(feed->history.size(), 1u);
  EXPECT_EQ(feed->history[0].build, 1u);
  EXPECT_EQ(feed->history[0].version, "1.0.0");
  // The feed pins the manifest's exact bytes, the manifest names its channel, and
  // without an expiry option the feed does not expire.
  EXPECT_EQ(feed->latest->manifest_hash, format::blake3_hex(read_text(channel / "manifest-2-win32-x64.json")));
  EXPECT_EQ(feed->expires, std::nullopt);

  auto notes = format::parse_release_notes(signed_document(channel / "notes-2.json", node_.public_key()), "notes-2.json");
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->summary.ru, "Быстрее");

  std::set<std::string> referenced;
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
        const auto chunk_file = dir_ / "node/chunks" / chunk.hash.substr(0, 2) / (chunk.hash + ".zst");
        const std::string compressed = read_text(chunk_file);
        EXPECT_EQ(compressed.size(), chunk.zsize);
        auto raw = format::decompress_chunk(compressed);
        ASSERT_TRUE(raw);
        EXPECT_EQ(format::blake3_hex(*raw), chunk.hash);
        EXPECT_EQ(*raw, content.substr(chunk.offset, chunk.size));
      }
    }
  }
  // A chunk shared by the two builds is stored once, and nothing else is stored.
  std::set<std::string> stored;
  for (const auto& [rel, content] : snapshot(dir_ / "node/chunks")) stored.insert(rel.substr(3, 64));
  EXPECT_EQ(stored, referenced);
}

TEST_F(ReleaseTest, ExpiryIsSetFromNowForEachPublish) {
  const auto feed_of = [&] {
    return format::feed_from_json(read_text(dir_ / "node/stable/feed-win32-x64.json")).value();
  };
  const auto now = [] {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  const auto before = now();
  node_.publish("stable", 1, "1.0.0", build1_, [](ReleaseOptions& o) { o.expires_in_days = 30; });
  const auto after = now();
  const auto expires = feed_of().expires;
  ASSERT_TRUE(expires);
  const auto at = format::parse_utc_timestamp(*expires);
  ASSERT_TRUE(at) << *expires;
  EXPECT_GE(*at, before + 30 * 86400);
  EXPECT_LE(*at, after + 30 * 86400);

  // The next publish without the option leaves no stale expiry behind.
  node_.publish("stable", 2, "1.0.1", build1_);
  EXPECT_EQ(feed_of().expires, std::nullopt);
}

TEST_F(ReleaseTest, PublishingTheSameInputAgainChangesNothing) {
  node_.publish("stable", 1, "1.0.0", build1_);
  const auto before = snapshot(dir_ / "node");
  auto again = node_.publish("stable", 1, "1.0.0", build1_, [](ReleaseOptions& o) {
    o.force = true;
    o.created.reset();  // kept from the first publish
  });
  EXPECT_EQ(again.new_chunks, 0u);
  EXPECT_EQ(snapshot(dir_ / "node"), before);
}

TEST_F(ReleaseTest, BadInputFailsCleanlyAndLeavesTheNodeAsItWas) {
  node_.publish("stable", 5, "1.0.0", build1_);
  const auto before = snapshot(dir_ / "node");
  TempDir trees;
  test::make_tree(trees / "good", {{"quolatalk.exe", "app"}, {"a.txt", "a"}});
  test::make_tree(trees / "linked", {{"quolatalk.exe", "app"}, {"a.txt", "a"}});
  std::filesystem::create_symlink("a.txt", trees / "linked/link");

  struct Case {
    const char* name;
    std::function<void(ReleaseOptions&)> adjust;
    std::string message;
  } cases[] = {
      {"missing tree", [&](ReleaseOptions& o) { o.tree = trees / "absent"; },
       "read tree " + (trees / "absent").string() + ": not a directory"},
      {"link in tree", [&](ReleaseOptions& o) { o.tree = trees / "linked"; },
       "read tree " + (trees / "linked").string() + ": unsupported entry type: " + (trees / "linked/link").string()},
      {"bad key", [&](ReleaseOptions& o) { o.private_key_pem = "not a key"; },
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
  };
  for (const std::string channel : {"../escaped", "..", ".", "a/b", "a\\b", "/abs", "st able", "bêta"})
    cases.push_back({"channel " + channel, [=](ReleaseOptions& o) { o.channel = channel; },
                     "--channel '" + channel + "' " + plain});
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
    o.updater_version = "18446744073709551615.0.10";
  });
  EXPECT_TRUE(std::filesystem::exists(dir_ / "node/beta-2.x_y/feed-win32-x64.json"));
}

}  // namespace
}  // namespace upd::publisher
