/*
 * Tests verify_installation and find_problems against a two-file reference manifest whose chunks a
 * local test node serves, and latest_reference_manifest against published releases. SetUp writes
 * the installed files to match the reference, so each test starts clean and then damages the
 * installation; verify() records each reported UpdateStage as an int. Fault hooks set through
 * platform::set_fault_hook make chosen open or read calls fail with a given errno. TearDown clears
 * the hook so it cannot reach later tests. Some runs are repeated to show that results from the
 * threaded hashing do not depend on timing.
 */
#include "updater/pipeline/verify.h"

#include <cerrno>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "format/blake3_hash.h"
#include "platform/files.h"
#include "platform/system_error.h"
#include "tests/support/release_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/log_capture.h"
#include "tests/updater/served_chunks.h"
#include "updater/install/installed_state.h"

namespace upd::engine {
namespace {

using test::read_text;
using test::seeded_bytes;
using test::write_text;

class VerifyUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reference_.build = 5;
    reference_.version = "5.0.0";
    reference_.platform = "win32-x64";
    reference_.files = {test::file_of("App.exe", {app_}), test::file_of("lib/data.bin", {data_})};
    write_text(install_ / "App.exe", app_.raw);
    write_text(install_ / "lib/data.bin", data_.raw);
  }
  void TearDown() override { platform::set_fault_hook(nullptr); }

  Result<int> verify(bool dry_run) {
    return verify_installation(reference_, install_, nodes_, dry_run, {},
                               [this](UpdateStage stage) { stages_.push_back(static_cast<int>(stage)); });
  }

  test::TempDir dir_;
  test::TestNode node_{dir_ / "node"};
  // Members are initialised in declaration order, so node_ exists before nodes_ takes its URL and
  // before app_ and data_ serve their chunks through it.
  NodeSet nodes_{{node_.base_url()}};
  fs::path install_ = dir_ / "install";
  test::ServedChunk app_ = test::serve_chunk(node_, seeded_bytes(20000, 1));
  test::ServedChunk data_ = test::serve_chunk(node_, seeded_bytes(30000, 2));
  format::Manifest reference_;
  std::vector<int> stages_;
};

TEST_F(VerifyUnitTest, StagesOfACheckAndOfARepair) {
  test::LogCapture clean_log;
  EXPECT_EQ(verify(false), 0);
  EXPECT_EQ(stages_, std::vector<int>{0});
  EXPECT_EQ(clean_log.lines(), std::vector<std::string>{"INFO | verify: OK, 2 files match manifest build 5"});

  write_text(install_ / "lib/data.bin", "damaged");
  stages_.clear();
  // A dry run on a damaged file returns 12, stops after stage 0 and leaves the file as it is. The
  // real run that follows passes stages 0 to 4, restores the bytes from the node and records build
  // 5 as installed.
  EXPECT_EQ(verify(true), 12);
  EXPECT_EQ(stages_, std::vector<int>{0});

  stages_.clear();
  EXPECT_EQ(verify(false), 0);
  EXPECT_EQ(stages_, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(read_text(install_ / "lib/data.bin"), data_.raw);
  auto installed = read_installed_state(install_);
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->build, 5u);
}

// A folder with files in it where the reference has a file: its files are extra,
// the file is missing, and repair removes the one and builds the other.
TEST_F(VerifyUnitTest, RepairReplacesAFolderStandingAtAFilePath) {
  fs::remove(install_ / "App.exe");
  write_text(install_ / "App.exe/inner/stray.txt", "stray");
  // The folder App.exe holds only extra files, so repair removes the folder and then writes the
  // file where it stood. The second dry run returns 0 because nothing is left to fix.
  EXPECT_EQ(verify(false), 0);
  EXPECT_EQ(test::files_below(install_),
            (std::map<std::string, std::string>{{"App.exe", app_.raw}, {"lib/data.bin", data_.raw}}));
  EXPECT_EQ(verify(true), 0);
}

TEST_F(VerifyUnitTest, AFileDifferingOnlyInLetterCaseIsNeitherExtraNorRemoved) {
  // app.EXE equals App.exe once letter case is folded, so find_problems counts it as the
  // reference's file rather than as extra; only Stray.txt is reported.
  write_text(install_ / "app.EXE", app_.raw);
  write_text(install_ / "Stray.txt", "stray");
  auto findings = find_problems(reference_, install_);
  ASSERT_TRUE(findings) << findings.error().message;
  EXPECT_EQ(findings->extra, std::vector<std::string>{"Stray.txt"});
  EXPECT_TRUE(findings->missing.empty());
  EXPECT_TRUE(findings->corrupt.empty());
}

TEST_F(VerifyUnitTest, AnUnreadableFileIsAnErrorNotACorruptFile) {
  const fs::path data = install_ / "lib/data.bin";
  for (const char* operation : {"open", "read"}) {
    SCOPED_TRACE(operation);
    // Both the open failure and the read failure end the whole pass with an error naming the
    // operation and the path, instead of marking data.bin corrupt.
    platform::set_fault_hook([&](std::string_view op, const fs::path& path) {
      return op == operation && path == data ? EACCES : 0;
    });
    auto findings = find_problems(reference_, install_);
    ASSERT_FALSE(findings);
    EXPECT_EQ(findings.error().message,
              fmt::format("{} {}: {}", operation, data.string(), platform::os_error_text(EACCES)));
  }
}

// Files are hashed on several threads; what is reported must not depend on which
// thread got there first.
TEST_F(VerifyUnitTest, ManyFilesGiveFindingsInManifestOrderAndTheEarliestError) {
  reference_.files.clear();
  for (int i = 0; i < 40; ++i) {
    const std::string path = fmt::format("f/{:02}.bin", i);
    const std::string bytes = seeded_bytes(3000 + i, static_cast<std::uint64_t>(i));
    reference_.files.push_back({path, bytes.size(), format::blake3_hex(bytes), 0644, {}});
    // i % 7 == 3 damages files 3, 10, 17, 24, 31 and 38. App.exe and lib are removed next, so
    // these corrupt files are the only findings.
    write_text(install_ / path, i % 7 == 3 ? "damaged" : bytes);
  }
  fs::remove(install_ / "App.exe");
  fs::remove_all(install_ / "lib");
  auto findings = find_problems(reference_, install_);
  ASSERT_TRUE(findings) << findings.error().message;
  EXPECT_EQ(findings->corrupt, (std::vector<std::string>{"f/03.bin", "f/10.bin", "f/17.bin", "f/24.bin", "f/31.bin",
                                                         "f/38.bin"}));

  platform::set_fault_hook([&](std::string_view op, const fs::path& path) {
    const auto name = path.filename().string();
    // Reads of three files fail. Each of the five runs must report 12.bin, the earliest in
    // manifest order, whichever worker fails first.
    return op == "read" && (name == "12.bin" || name == "29.bin" || name == "39.bin") ? EIO : 0;
  });
  for (int run = 0; run < 5; ++run) {
    auto failed = find_problems(reference_, install_);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, fmt::format("read {}: {}", (install_ / "f/12.bin").string(),
                                                  platform::os_error_text(EIO)));
  }
}

// The listing hands files to the hashing workers as it finds them: when it fails
// halfway, with workers busy, the pass ends with the listing's error.
TEST_F(VerifyUnitTest, AListingThatFailsWhileFilesAreHashedEndsThePass) {
  reference_.files.clear();
  for (int i = 0; i < 24; ++i) {  // more than kBytesPerVerifyWorker: several workers
    const std::string path = fmt::format("f{}/{:02}.bin", i % 3, i);
    // Each file is an eighth of kBytesPerVerifyWorker, so the 24 files come to three workers'
    // worth, spread over three folders.
    const std::string bytes = seeded_bytes(kBytesPerVerifyWorker / 8, static_cast<std::uint64_t>(i));
    reference_.files.push_back({path, bytes.size(), format::blake3_hex(bytes), 0644, {}});
    write_text(install_ / path, bytes);
  }
  auto clean = find_problems(reference_, install_);
  ASSERT_TRUE(clean) << clean.error().message;
  EXPECT_EQ(clean->total(), 2u);  // App.exe and lib/data.bin, not listed now

  // A file name containing a byte that is not UTF-8 makes the listing fail. The message must begin
  // with "non-utf8 path", which rfind at position 0 checks.
  write_text(install_ / "f1/\xff.bin", "a name that is no UTF-8");
  auto failed = find_problems(reference_, install_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message.rfind("non-utf8 path ", 0), 0u) << failed.error().message;
}

TEST(LatestReferenceTest, IsTheLatestBuildsManifestOrAClearError) {
  test::TempDir dir;
  test::TestNode node(dir / "node");
  test::ReleaseFixture releases(dir / "node");
  NodeSet nodes({node.base_url()});
  const std::vector<std::string> keys = {releases.public_key()};
  // With nothing published the lookup fails with a plain message. After builds 3 and 4 are
  // published it returns build 4's manifest, identified by its first file's hash.
  auto none = latest_reference_manifest(nodes, "stable", "win32-x64", keys);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no releases to verify against");

  releases.publish("stable", 3, "3.0.0", {{"quolatalk.exe", "x"}});
  releases.publish("stable", 4, "4.0.0", {{"quolatalk.exe", "y"}});
  auto latest = latest_reference_manifest(nodes, "stable", "win32-x64", keys);
  ASSERT_TRUE(latest) << latest.error().message;
  EXPECT_EQ(latest->build, 4u);
  EXPECT_EQ(latest->files.at(0).blake3, format::blake3_hex("y"));
}

}  // namespace
}  // namespace upd::engine
