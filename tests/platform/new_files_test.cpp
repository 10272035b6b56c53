// Files the updater creates never write through what stands at their name, and what a
// root run makes in a user's folders belongs to that user.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/mapped_file.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_user.h"

namespace upd::platform {
namespace {

namespace fs = std::filesystem;

bool write_through_writer(const fs::path& path) {
  auto writer = FileWriter::create(path);
  return writer && writer->write("new") && writer->close();
}

bool write_through_mapping(const fs::path& path) {
  auto mapped = MappedFile::create_write(path, 3);
  if (!mapped) return false;
  std::memcpy(mapped->mutable_data(), "new", 3);
  return mapped->close().has_value();
}

bool append_line(const fs::path& path) {
  std::FILE* file = open_append_shared(path);
  if (file == nullptr) return false;
  std::fputs("new", file);
  return std::fclose(file) == 0;
}

struct Writer {
  const char* name;
  std::function<bool(const fs::path&)> write;
  bool replaces;  // writes a new file in place of what stood there; else refuses it
};

const Writer kWriters[] = {
    {"write_file", [](const fs::path& p) { return write_file(p, "new", true).has_value(); }, true},
    {"FileWriter", write_through_writer, true},
    {"MappedFile", write_through_mapping, true},
    {"open_append_shared", append_line, false},
};

// A name planted by someone else: a link to a file that is not theirs, a hard link to
// it, a pipe (which would block a plain open).
TEST(NewFiles, NeverWriteThroughWhatStandsAtTheName) {
  struct Plant {
    const char* name;
    std::function<void(const fs::path& at, const fs::path& victim)> make;
  };
  const Plant plants[] = {
      {"symlink", [](const fs::path& at, const fs::path& victim) { fs::create_symlink(victim, at); }},
      {"dangling symlink", [](const fs::path& at, const fs::path& victim) { fs::create_symlink(victim.string() + ".absent", at); }},
      {"hard link", [](const fs::path& at, const fs::path& victim) { fs::create_hard_link(victim, at); }},
      {"fifo", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
  };
  for (const auto& writer : kWriters) {
    for (const auto& plant : plants) {
      SCOPED_TRACE(std::string(writer.name) + " over a " + plant.name);
      test::TempDir dir;
      const fs::path victim = dir / "victim";
      test::write_text(victim, "secret");
      const fs::path at = dir / "user/updater.log.tmp";
      fs::create_directories(at.parent_path());
      plant.make(at, victim);

      const bool written = writer.write(at);
      EXPECT_EQ(test::read_text(victim), "secret");
      EXPECT_FALSE(fs::exists(victim.string() + ".absent"));
      EXPECT_EQ(written, writer.replaces);
      if (writer.replaces) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)));
        EXPECT_EQ(test::read_text(at), "new");
      }
    }
  }
}

TEST(NewFiles, AppendKeepsWhatAPlainLogHolds) {
  test::TempDir dir;
  test::write_text(dir / "updater.log", "old\n");
  ASSERT_TRUE(append_line(dir / "updater.log"));
  EXPECT_EQ(test::read_text(dir / "updater.log"), "old\nnew");
}

struct Owner {
  uid_t uid;
  gid_t gid;
};

Owner owner_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {st.st_uid, st.st_gid};
}

// Run as root for a user (pkexec's PKEXEC_UID): folders and files made inside that
// user's folders are the user's; elsewhere they stay root's.
TEST(NewFiles, ARootRunGivesWhatItMakesInTheUsersFoldersToTheUser) {
  std::string why;
  const auto user = test::ordinary_user(&why);
  if (!user) GTEST_SKIP() << why;
  test::TempDir dir;
  const fs::path home = dir / "home";
  fs::create_directories(home);
  ASSERT_EQ(::chown(home.c_str(), user->uid, user->gid), 0);
  fs::create_directories(dir / "opt");

  test::ScopedEnv env;
  env.set("PKEXEC_UID", std::to_string(user->uid));
  env.set("SUDO_UID", std::nullopt);
  ASSERT_TRUE(create_dirs(home / ".config/quolaTalk/updater/logs"));
  ASSERT_TRUE(create_dirs(home / ".local/share/applications"));
  ASSERT_TRUE(write_file(home / ".local/share/applications/quolaTalk.desktop", "x", false));
  ASSERT_TRUE(append_line(home / ".config/quolaTalk/updater/logs/updater.log"));
  ASSERT_TRUE(create_dirs(dir / "opt/quolaTalk/.quola-update"));
  ASSERT_TRUE(write_file(dir / "opt/quolaTalk/installed.json", "x", false));

  for (const char* made : {".config", ".config/quolaTalk", ".config/quolaTalk/updater",
                           ".config/quolaTalk/updater/logs", ".config/quolaTalk/updater/logs/updater.log", ".local",
                           ".local/share", ".local/share/applications", ".local/share/applications/quolaTalk.desktop"}) {
    SCOPED_TRACE(made);
    EXPECT_EQ(owner_of(home / made).uid, user->uid);
    EXPECT_EQ(owner_of(home / made).gid, user->gid);
  }
  for (const char* made : {"opt/quolaTalk", "opt/quolaTalk/.quola-update", "opt/quolaTalk/installed.json"}) {
    SCOPED_TRACE(made);
    EXPECT_EQ(owner_of(dir / made).uid, 0u);
  }

  // Without an invoking user nothing changes hands.
  env.set("PKEXEC_UID", std::nullopt);
  ASSERT_TRUE(create_dirs(home / "plain"));
  EXPECT_EQ(owner_of(home / "plain").uid, 0u);
}

}  // namespace
}  // namespace upd::platform
