// quolatalk-publish as release engineers run it.
#include <sys/stat.h>

#include <regex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "format/feed.h"
#include "format/local_chunker.h"
#include "tests/support/release_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace upd::test {
namespace {

ProgramRun publish_tool(const std::vector<std::string>& args) { return run_program(UPD_PUBLISH_EXE, args); }

TEST(PublishCli, KeygenWritesAnOwnerOnlyKeyAndPrintsThePublicKey) {
  TempDir dir;
  const auto key = dir / "release.pem";
  auto run = publish_tool({"keygen", "--out", key.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(std::regex_match(run.out, std::regex("[0-9a-f]{64}\n")));
  EXPECT_TRUE(read_text(key).starts_with("-----BEGIN PRIVATE KEY-----"));
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto again = publish_tool({"keygen", "--out", key.string()});  // never overwrites a key
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_TRUE(again.err.starts_with("error: write key " + key.string() + ": File exists (os error 17)")) << again.err;
}

TEST(PublishCli, ReleaseAndChunks) {
  TempDir dir;
  ASSERT_EQ(publish_tool({"keygen", "--out", (dir / "k.pem").string()}).exit_code, 0);
  make_tree(dir / "tree", {{"quolatalk.exe", seeded_bytes(700000, 3)}, {"readme.txt", "hello"}});
  auto run = publish_tool({"release", "--key", (dir / "k.pem").string(), "--root", (dir / "node").string(),
                           "--channel", "beta", "--build", "+12", "--version", "1.2.0", "--from",
                           (dir / "tree").string(), "--level", "3"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("published build 12 (1.2.0) to beta/manifest-12-win32-x64.json: 2 files, 700005 bytes"))
      << run.out;
  EXPECT_TRUE(std::filesystem::exists(dir / "node/beta/feed-win32-x64.json.sig"));

  auto dry = publish_tool({"release", "--key", (dir / "k.pem").string(), "--root", (dir / "node").string(),
                           "--channel", "beta", "--build", "13", "--version", "1.3.0", "--from",
                           (dir / "tree").string(), "--level", "3", "--dry-run"});
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_TRUE(dry.out.starts_with("dry run: build 13 (1.3.0) to beta/manifest-13-win32-x64.json would publish\n"
                                  "  files: 2, 700005 bytes\n  chunks: "))
      << dry.out;
  EXPECT_NE(dry.out.find(", 0 new to the node (0 bytes compressed)\n  download from build 12: 0 bytes\n"),
            std::string::npos)
      << dry.out;
  EXPECT_TRUE(dry.out.ends_with("nothing was written\n")) << dry.out;
  EXPECT_FALSE(std::filesystem::exists(dir / "node/beta/manifest-13-win32-x64.json"));

  auto bad_build = publish_tool({"release", "--key", (dir / "k.pem").string(), "--root", (dir / "node").string(),
                                 "--channel", "beta", "--build", "x", "--version", "1", "--from",
                                 (dir / "tree").string()});
  EXPECT_EQ(bad_build.exit_code, 1);
  EXPECT_TRUE(bad_build.err.starts_with("error: --build: invalid number 'x'\n")) << bad_build.err;

  auto escaping = publish_tool({"release", "--key", (dir / "k.pem").string(), "--root", (dir / "node").string(),
                                "--channel", "../escaped", "--build", "13", "--version", "1", "--from",
                                (dir / "tree").string()});
  EXPECT_EQ(escaping.exit_code, 1);
  EXPECT_TRUE(escaping.err.starts_with("error: --channel '../escaped' is not a plain name")) << escaping.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "escaped"));

  auto chunks = publish_tool({"chunks", (dir / "tree/quolatalk.exe").string()});
  ASSERT_EQ(chunks.exit_code, 0);
  auto cut = format::chunk_local_file(dir / "tree/quolatalk.exe");
  ASSERT_TRUE(cut);
  std::string expected;
  for (const auto& c : cut->chunks) expected += fmt::format("{} {} {}\n", c.offset, c.size, c.hash);
  EXPECT_EQ(chunks.out, expected);
}

TEST(PublishCli, OptionMistakesAreOneLineErrorsThatPublishNothing) {
  TempDir dir;
  ASSERT_EQ(publish_tool({"keygen", "--out", (dir / "k.pem").string()}).exit_code, 0);
  make_tree(dir / "tree", {{"quolatalk.exe", "app"}});
  const std::vector<std::string> base = {"release", "--key", (dir / "k.pem").string(), "--root",
                                         (dir / "node").string(), "--build", "1", "--version", "1.0.0",
                                         "--from", (dir / "tree").string()};
  struct Case {
    std::vector<std::string> extra;
    std::string error;
  } cases[] = {
      {{"--chanel", "beta"}, "unknown option '--chanel' for release (did you mean --channel?)"},
      {{"--channel", "beta", "--critical=true"}, "'--critical=true': --critical takes no value"},
      {{"--channel=beta"}, "'--channel=beta': write '--channel beta'"},
      {{"--channel", "beta", "--channel", "stable"}, "--channel given twice"},
      {{"--channel", "--critical"}, "--channel requires a value, found '--critical'"},
      {{"--channel", "beta", "--notes"}, "--notes requires a value"},
      {{"--channel", "beta", "extra"}, "unexpected argument 'extra'"},
      {{"--channel", "beta", "--expires-in", "0"}, "--expires-in: invalid number of days '0' (1 to 36500)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<std::string> args = base;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto run = publish_tool(args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "error: " + c.error + "\nhint: run 'quolatalk-publish release --help' for its options\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "node/beta"));
  }
  auto unknown = publish_tool({"relase"});
  EXPECT_EQ(unknown.err, "error: unknown command 'relase'\nhint: run 'quolatalk-publish --help' for the commands\n");

  // --help explains every option of every command.
  auto help = publish_tool({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const char* line : {"    --critical ", "    --critical-since N ", "    --rotate-key ", "    --dry-run ",
                           "    --expires-in DAYS ", "quolatalk-publish upload\n", "    --keep N ",
                           "quolatalk-publish promote\n", "quolatalk-publish chunks FILE\n"})
    EXPECT_NE(help.out.find(line), std::string::npos) << line;
  auto release_help = publish_tool({"release", "--help"});
  EXPECT_TRUE(release_help.out.starts_with("quolatalk-publish release\n  publish a build")) << release_help.out;
}

TEST(PublishCli, AKeyInsideTheNodeFolderIsRefused) {
  TempDir dir;
  const auto node = dir / "node";
  std::filesystem::create_directories(node / "keys");
  ASSERT_EQ(publish_tool({"keygen", "--out", (node / "release-signing-key.pem").string()}).exit_code, 0);
  std::filesystem::copy_file(node / "release-signing-key.pem", node / "keys/k.pem");
  std::filesystem::create_directory_symlink(node, dir / "alias");
  make_tree(dir / "tree", {{"quolatalk.exe", "app"}});
  const std::string keys[] = {(node / "release-signing-key.pem").string(), (dir / "node/keys/../keys/k.pem").string(),
                              (dir / "alias/keys/k.pem").string()};
  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"release", "--channel", "stable", "--build", "1", "--version", "1.0.0", "--from",
                                   (dir / "tree").string()},
          std::vector<std::string>{"prune", "--keep", "1"}}) {
      std::vector<std::string> args = command;
      args.insert(args.end(), {"--key", key, "--root", node.string()});
      auto run = publish_tool(args);
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_TRUE(run.err.starts_with(
          fmt::format("error: --key {} lies inside the node folder {}; keep the private key outside it\n", key,
                      node.string())))
          << run.err;
      EXPECT_FALSE(std::filesystem::exists(node / "stable"));
    }
  }
}

TEST(PublishCli, VersionHintsDryRunsAndNewBuildTexts) {
  TempDir dir;
  auto version = publish_tool({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_TRUE(std::regex_match(version.out, std::regex(R"(quolatalk-publish [0-9]+\.[0-9]+\.[0-9]+\n)"))) << version.out;

  ASSERT_EQ(publish_tool({"keygen", "--out", (dir / "k.pem").string()}).exit_code, 0);
  const std::string key = (dir / "k.pem").string();
  const std::string node = (dir / "node").string();
  make_tree(dir / "tree", {{"quolatalk.exe", "app"}});
  const auto release = [&](const std::string& build, std::vector<std::string> extra) {
    std::vector<std::string> args = {"release", "--key", key, "--root", node, "--channel", "stable", "--build", build,
                                     "--version", "1.0." + build, "--from", (dir / "tree").string(), "--level", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return publish_tool(args);
  };
  // A dry run into a node that does not exist yet creates nothing.
  auto dry = release("1", {"--dry-run"});
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_FALSE(std::filesystem::exists(node));
  ASSERT_EQ(release("1", {}).exit_code, 0);

  // A refusal about the node is no option error: no hint to read the options.
  auto older = release("1", {});
  EXPECT_EQ(older.exit_code, 0);  // the same content again changes nothing
  make_tree(dir / "tree", {{"quolatalk.exe", "other"}});
  auto refused = release("1", {"--force"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(refused.err.starts_with("error: build 1 of win32-x64 was published in stable with other content"))
      << refused.err;
  EXPECT_EQ(refused.err.find("hint:"), std::string::npos) << refused.err;
  auto bad_value = release("2", {"--patches", "101"});
  EXPECT_EQ(bad_value.err, "error: --patches: invalid number of builds '101' (0 to 100)\nhint: run 'quolatalk-publish "
                           "release --help' for its options\n");
  auto bad_level = release("2", {"--patch-level", "23"});
  EXPECT_TRUE(bad_level.err.starts_with("error: --patch-level: invalid number '23'\n")) << bad_level.err;

  // A rollback with its own version text and notes.
  write_text(dir / "notes.json", R"({"summary":{"en":"Back to 1.0.1","ru":"Назад"},"notes":{"en":"- fixed","ru":"- исправлено"}})");
  auto rolled = publish_tool({"rollback", "--key", key, "--root", node, "--channel", "stable", "--to", "1", "--version",
                              "1.0.3", "--notes", (dir / "notes.json").string()});
  ASSERT_EQ(rolled.exit_code, 0) << rolled.err;
  const auto feed = format::feed_from_json(read_text(dir / "node/stable/feed-win32-x64.json"));
  ASSERT_TRUE(feed && feed->latest);
  EXPECT_EQ(feed->latest->build, 2u);
  EXPECT_EQ(feed->latest->version, "1.0.3");
  EXPECT_EQ(feed->latest->notes, "notes-2.json");
  EXPECT_NE(read_text(dir / "node/stable/notes-2.json").find("Back to 1.0.1"), std::string::npos);
}

TEST(PublishCli, ConcurrentReleasesIntoOneChannelLoseNoBuild) {
  TempDir dir;
  ASSERT_EQ(publish_tool({"keygen", "--out", (dir / "k.pem").string()}).exit_code, 0);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string node = (dir / fmt::format("node{}", round)).string();
    std::vector<ProgramRun> runs(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      const auto tree = dir / fmt::format("tree{}-{}", round, i);
      make_tree(tree, {{"quolatalk.exe", seeded_bytes(400000, 10 + i)}});
      threads.emplace_back([&, i, tree] {
        runs[i] = publish_tool({"release", "--key", (dir / "k.pem").string(), "--root", node, "--channel", "stable",
                                "--build", std::to_string(i + 1), "--version", "1.0.0", "--from", tree.string(),
                                "--level", "1"});
      });
    }
    for (auto& t : threads) t.join();
    const auto feed = format::feed_from_json(read_text(std::filesystem::path(node) / "stable/feed-win32-x64.json"));
    ASSERT_TRUE(feed);
    std::set<std::uint64_t> listed;
    if (feed->latest) listed.insert(feed->latest->build);
    for (const auto& h : feed->history) listed.insert(h.build);
    for (int i = 0; i < 2; ++i) {
      if (runs[i].exit_code == 0)
        EXPECT_TRUE(listed.count(static_cast<std::uint64_t>(i + 1))) << "build " << i + 1 << " vanished";
      else
        EXPECT_NE(runs[i].err.find("is not newer than the latest build"), std::string::npos) << runs[i].err;
    }
    EXPECT_EQ(runs[1].exit_code, 0);  // build 2 is newest whichever ran first
  }
}

}  // namespace
}  // namespace upd::test
