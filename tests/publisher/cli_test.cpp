// quolatalk-publish as release engineers run it.
#include <sys/stat.h>

#include <regex>

#include <fmt/format.h>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace upd::test
