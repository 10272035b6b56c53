// What quolatalk-publish keeps and prints about a node for release engineers and CI:
// the signed audit log, --json output, and signing through a program (--key-command)
// instead of a key file.
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/release_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace upd::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class NodeRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    public_key_ = keygen("release.pem");
    make_tree(dir_ / "tree1", {{"quolatalk.exe", seeded_bytes(200000, 1)}});
    make_tree(dir_ / "tree2", {{"quolatalk.exe", seeded_bytes(200000, 2)}});
  }

  std::string keygen(const std::string& name) {
    auto run = run_program(UPD_PUBLISH_EXE, {"keygen", "--out", (dir_ / name).string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out.substr(0, 64);
  }

  ProgramRun tool(const std::string& command, std::vector<std::string> extra) {
    std::vector<std::string> args = {command, "--root", (dir_ / "node").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program(UPD_PUBLISH_EXE, args);
  }

  std::vector<std::string> release_args(int build, std::vector<std::string> signing) {
    std::vector<std::string> args = {"--channel", "stable", "--build", std::to_string(build), "--version",
                                     fmt::format("1.0.{}", build), "--from",
                                     (dir_ / fmt::format("tree{}", build)).string(), "--level", "3"};
    args.insert(args.end(), signing.begin(), signing.end());
    return args;
  }

  // A signing program: signs standard input with the PEM key `key` (openssl), after
  // running `before` (sh).
  std::string signer(const std::string& name, const std::string& key, const std::string& before = "") {
    const fs::path path = dir_ / name;
    write_text(path, fmt::format("#!/bin/sh\n{}\nt=$(mktemp)\ncat > \"$t\"\n"
                                 "openssl pkeyutl -sign -rawin -inkey {} -in \"$t\" | base64 -w0\nrc=$?\n"
                                 "rm -f \"$t\"\nexit $rc\n",
                                 before, (dir_ / key).string()));
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  TempDir dir_;
  std::string public_key_;
};

TEST_F(NodeRecordsTest, EveryChangeLeavesASignedLineThatListHistoryChecks) {
  const std::vector<std::string> key = {"--key", (dir_ / "release.pem").string()};
  ASSERT_EQ(tool("release", release_args(1, key)).exit_code, 0);
  auto dry = release_args(2, key);
  dry.push_back("--dry-run");
  ASSERT_EQ(tool("release", dry).exit_code, 0);  // a dry run changes nothing: no line
  auto staged = release_args(2, key);
  staged.insert(staged.end(), {"--rollout", "10"});
  ASSERT_EQ(tool("release", staged).exit_code, 0);
  std::vector<std::string> rollout = {"--channel", "stable", "--percent", "40"};
  rollout.insert(rollout.end(), key.begin(), key.end());
  ASSERT_EQ(tool("rollout", rollout).exit_code, 0);
  std::vector<std::string> yank = {"--channel", "stable", "--build", "2"};
  yank.insert(yank.end(), key.begin(), key.end());
  ASSERT_EQ(tool("yank", yank).exit_code, 0);

  auto listed = tool("list", {"--history"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  const std::string by = " by key " + public_key_.substr(0, 16) + "\n";
  const std::regex expected(
      "stable win32-x64: latest 1 \\(1\\.0\\.1\\); history 1; yanked 2; updater 0\\.0\\.0\n"
      "audit log:\n"
      "  \\S+Z release stable win32-x64 build 1 \\(version 1\\.0\\.1\\)" + by +
      "  \\S+Z release stable win32-x64 build 2 \\(version 1\\.0\\.2; rollout 10%\\)" + by +
      "  \\S+Z rollout stable win32-x64 build 2 \\(40%\\)" + by +
      "  \\S+Z yank stable win32-x64 build 2 \\(latest now 1\\)" + by);
  EXPECT_TRUE(std::regex_match(listed.out, expected)) << listed.out;

  auto as_json = tool("list", {"--history", "--json"});
  ASSERT_EQ(as_json.exit_code, 0) << as_json.err;
  const json parsed = json::parse(as_json.out);
  ASSERT_EQ(parsed["audit"].size(), 4u);
  EXPECT_EQ(parsed["audit"][1]["command"], "release");
  EXPECT_EQ(parsed["audit"][1]["build"], 2);
  EXPECT_EQ(parsed["audit"][1]["key"], public_key_);
  EXPECT_TRUE(parsed["audit"][3]["signature_ok"] && parsed["audit"][3]["key_trusted"] && parsed["audit"][3]["chain_ok"]);

  // A line changed, or taken out, shows.
  const fs::path log = dir_ / "node/audit-log.txt";
  std::string text = read_text(log);
  const std::string changed = std::regex_replace(text, std::regex("rollout 10%"), "rollout 100%");
  write_text(log, changed);
  EXPECT_NE(tool("list", {"--history"}).out.find("(version 1.0.2; rollout 100%) by key " + public_key_.substr(0, 16) +
                                                  " [SIGNATURE DOES NOT VERIFY]\n"),
            std::string::npos);
  const auto second_line = text.find('\n') + 1;
  write_text(log, text.substr(0, second_line) + text.substr(text.find('\n', second_line) + 1));
  const std::string gap = tool("list", {"--history"}).out;
  EXPECT_NE(gap.find("(40%) by key " + public_key_.substr(0, 16) + " [the line before it was changed or removed]\n"),
            std::string::npos)
      << gap;
  // The log is the publisher's own: serve and upload leave it out.
  EXPECT_FALSE(fs::exists(dir_ / "node/stable/audit-log.txt"));
}

TEST_F(NodeRecordsTest, ListAndVerifyPrintOneJsonDocument) {
  ASSERT_EQ(tool("release", release_args(1, {"--key", (dir_ / "release.pem").string(), "--critical",
                                              "--expires-in", "3"}))
                .exit_code,
            0);
  const json listed = json::parse(tool("list", {"--json"}).out);
  ASSERT_EQ(listed["channels"].size(), 1u);
  const json& stable = listed["channels"][0];
  EXPECT_EQ(stable["channel"], "stable");
  EXPECT_EQ(stable["platform"], "win32-x64");
  EXPECT_EQ(stable["latest"]["build"], 1);
  EXPECT_EQ(stable["latest"]["critical"], true);
  EXPECT_EQ(stable["latest"]["rollout_percent"], 100);
  EXPECT_EQ(stable["critical_since"], 1);
  EXPECT_TRUE(stable["expires"].is_string());
  EXPECT_EQ(stable["expired"], false);
  EXPECT_EQ(stable["history"], json({1}));
  EXPECT_EQ(stable["yanked"], json::array());
  EXPECT_FALSE(listed.contains("audit"));

  auto ok = tool("verify", {"--pubkey", public_key_, "--json"});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(json::parse(ok.out), json({{"ok", true}, {"problems", json::array()}, {"warnings", json::array()}}));
  auto bad = tool("verify", {"--pubkey", keygen("other.pem"), "--json"});
  EXPECT_EQ(bad.exit_code, 1);
  const json problems = json::parse(bad.out);
  EXPECT_EQ(problems["ok"], false);
  EXPECT_FALSE(problems["problems"].empty());
}

TEST_F(NodeRecordsTest, AKeyCommandSignsAndAFailingOrLyingOneWritesNothing) {
  keygen("other.pem");
  ASSERT_EQ(tool("release", release_args(1, {"--key", (dir_ / "release.pem").string()})).exit_code, 0);
  const auto before = files_below(dir_ / "node");

  struct Case {
    const char* name;
    std::vector<std::string> signing;
    std::string error;  // the error line, or its start
  };
  const Case refused[] = {
      {"a program that fails", {"--key-command", signer("failing.sh", "release.pem", "echo token absent >&2; exit 3")},
       "error: sign with " + (dir_ / "failing.sh").string() + ": it exited with 3\n"},
      {"a program that signs with another key", {"--key-command", signer("lying.sh", "other.pem")},
       "error: sign with " + (dir_ / "lying.sh").string() + ": its output is not a signature of the document by key " +
           public_key_ + "\n"},
      {"a program that prints something else", {"--key-command", signer("garbage.sh", "release.pem", "echo x; exit 0")},
       "error: sign with " + (dir_ / "garbage.sh").string() + ": its output is not a signature"},
      {"no such program", {"--key-command", (dir_ / "absent.sh").string()},
       "error: sign with " + (dir_ / "absent.sh").string() + ": "},
      {"a key given twice", {"--key-command", "x", "--key", (dir_ / "release.pem").string()},
       "error: give either --key FILE or --key-command CMD, not both\n"},
      {"a public key that is no key", {"--key-command", "x", "--key-pubkey", "abc"},
       "error: --key-command: the public key 'abc' is not 64 hexadecimal characters\n"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    auto run = tool("release", release_args(2, c.signing));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;  // after what the program printed
    EXPECT_EQ(files_below(dir_ / "node"), before);
  }

  // The node's only key is the program's unless --key-pubkey says otherwise; its
  // arguments are split at spaces.
  auto signed_by_program =
      tool("release", release_args(2, {"--key-command", signer("token.sh", "release.pem") + " --slot 2"}));
  ASSERT_EQ(signed_by_program.exit_code, 0) << signed_by_program.err;
  auto verified = tool("verify", {"--pubkey", public_key_});
  EXPECT_EQ(verified.out, "verify: OK\n") << verified.out << verified.err;
  auto rollout = tool("rollout", {"--channel", "stable", "--percent", "5", "--key-command", signer("t2.sh", "release.pem"),
                                  "--key-pubkey", public_key_});
  EXPECT_EQ(rollout.exit_code, 0) << rollout.err;
  const std::string history = tool("list", {"--history"}).out;
  EXPECT_NE(history.find("release stable win32-x64 build 2 (version 1.0.2) by key " + public_key_.substr(0, 16) + "\n"),
            std::string::npos)
      << history;
  EXPECT_EQ(history.find("[SIGNATURE"), std::string::npos) << history;
}

}  // namespace
}  // namespace upd::test
