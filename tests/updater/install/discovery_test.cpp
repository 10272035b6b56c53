/*
 * Tests how the installation folder is found. find_install takes a --target as given, made
 * absolute. It refuses that folder if it is the source tree or holds no quolatalk.exe. Without a
 * target it tries the config install_dir, the registry InstallDir value and the default folders,
 * skipping rejected ones and failing when none fits; locate_install returns nullopt instead.
 * is_source_tree looks for kSourceTreeMarker in a UTF-8 .gitignore. The fixture points
 * LOCALAPPDATA, ProgramFiles and XDG_STATE_HOME into a temporary folder, which keeps the defaults
 * and the registry store private.
 */
#include "updater/install/discovery.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "updater/base/locations.h"

namespace upd::engine {
namespace {

namespace fs = std::filesystem;

const std::string kMarker(kSourceTreeMarker);

// A folder counts as an install when quolatalk.exe is present in it.
void make_install(const fs::path& dir) { test::write_text(dir / "quolatalk.exe", "MZ"); }
// Puts the marker on its own line after another entry, as a real .gitignore would.
void make_source_tree(const fs::path& dir) { test::write_text(dir / ".gitignore", "build/\n" + kMarker + "\n"); }

// A private environment: default folders and the registry store live in a
// temporary folder, and the variables are put back afterwards.
class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("LOCALAPPDATA", (dir_ / "local").string());
    env_.set("ProgramFiles", (dir_ / "pf").string());
    env_.set("XDG_STATE_HOME", (dir_ / "state").string());
  }
  // Creates the key and stores InstallDir with the given type and text.
  void set_registry(platform::RegistryType type, const std::string& text) {
    ASSERT_TRUE(platform::registry_create_key(kRegistryKey));
    ASSERT_TRUE(platform::registry_set_value(kRegistryKey, "InstallDir", {type, text, 0}));
  }
  // The per-user default is LOCALAPPDATA/Programs/quolaTalk; the machine-wide one is
  // ProgramFiles/quolaTalk.
  fs::path per_user() const { return dir_ / "local" / "Programs" / "quolaTalk"; }
  fs::path machine() const { return dir_ / "pf" / "quolaTalk"; }

  test::TempDir dir_;
  test::ScopedEnv env_;
};

TEST_F(DiscoveryTest, SourceTreeMarkerIsFoundOnlyInUtf8GitIgnore) {
  struct Case {
    const char* name;
    std::optional<std::string> gitignore;
    bool source_tree;
  };
  // A UTF-16LE file: the FF FE byte-order mark, then each ASCII character followed by a zero byte,
  // so the marker bytes never appear contiguously.
  std::string utf16 = "\xff\xfe";
  for (char c : kMarker) utf16 += std::string{c, '\0'};
  // The marker matches as a case-sensitive substring anywhere in the file. A single invalid UTF-8
  // sequence makes the whole file not count, even with the marker present.
  const Case cases[] = {
      {"marker line", "node_modules/\n" + kMarker + "\n", true},
      {"marker with more text on its line", kMarker + "_and_more\n", true},
      {"marker inside a line", "# " + kMarker + " #", true},
      {"upper case", "_IS_DEVELOPMENT_1E71AF22_507D_", false},
      {"saved as UTF-16", utf16, false},
      {"not UTF-8", "\xc3\x28" + kMarker, false},
      {"no .gitignore", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    if (c.gitignore) test::write_text(dir / ".gitignore", *c.gitignore);
    EXPECT_EQ(is_source_tree(dir.path()), c.source_tree);
  }
}

TEST_F(DiscoveryTest, TargetIsTakenAsGivenOrRefused) {
  const fs::path tree = dir_ / "checkout";
  make_install(tree);
  make_source_tree(tree);
  const fs::path empty = dir_ / "empty";
  fs::create_directories(empty);
  const fs::path app = dir_ / "app";
  make_install(app);
  make_install(per_user());
  Config config;
  config.install_dir = per_user();

  // A target that is the source tree is refused even though it holds quolatalk.exe, and no other
  // candidate is tried instead.
  auto refused = find_install(config, tree.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            tree.string() + " is the quolaTalk source tree — installing/updating here is forbidden");

  auto not_install = find_install(config, empty.string());
  ASSERT_FALSE(not_install);
  EXPECT_EQ(not_install.error().message, "--target " + empty.string() + " is not a quolaTalk install (no quolatalk.exe)");

  auto taken = find_install(config, app.string());
  ASSERT_TRUE(taken) << taken.error().message;
  EXPECT_EQ(*taken, app);

  // An update killed between moving the executable out and the new one in.
  const fs::path interrupted = dir_ / "interrupted";
  // An interrupted update left quolatalk.exe only in the backup; the folder still counts as an
  // install.
  test::write_text(interrupted / ".quola-update/backup/quolatalk.exe", "old");
  EXPECT_EQ(find_install(config, interrupted.string()).value(), interrupted);
  EXPECT_EQ(is_install_candidate(interrupted), interrupted);
}

// The folder found is stored for later runs started elsewhere, so a relative
// --target comes back absolute; messages show the text as it was given.
TEST_F(DiscoveryTest, TargetIsMadeAbsoluteAndMustNotBeEmpty) {
  make_install(dir_ / "app");
  fs::create_directories(dir_ / "empty");
  const fs::path before = fs::current_path();
  // The working directory is restored before any ASSERT can return early, so a failure does not
  // leak the change into later tests.
  fs::current_path(dir_.path());
  auto relative = find_install(Config{}, "app");
  auto not_install = find_install(Config{}, "empty");
  auto empty = find_install(Config{}, "");
  Config config;
  // A relative install_dir from the config is resolved the same way and gives the same absolute
  // folder.
  config.install_dir = "app";
  auto from_config = find_install(config, std::nullopt);
  fs::current_path(before);

  ASSERT_TRUE(relative) << relative.error().message;
  EXPECT_TRUE(relative->is_absolute()) << *relative;
  EXPECT_TRUE(fs::equivalent(*relative, dir_ / "app")) << *relative;
  ASSERT_FALSE(not_install);
  EXPECT_EQ(not_install.error().message, "--target empty is not a quolaTalk install (no quolatalk.exe)");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "--target: empty path");
  ASSERT_TRUE(from_config) << from_config.error().message;
  EXPECT_EQ(*from_config, *relative);
}

TEST_F(DiscoveryTest, CandidatesAreTriedInOrderSkippingRejectedOnes) {
  const fs::path stale = dir_ / "moved-away";  // config points where the app no longer is
  fs::create_directories(stale);
  const fs::path registered = dir_ / "registered";
  make_install(registered);
  make_install(per_user());
  make_install(machine());
  Config config;
  // The config folder exists but holds no quolatalk.exe, so it is skipped.
  config.install_dir = stale;

  // Trailing NUL characters in the registry string are dropped before the path is used.
  set_registry(platform::RegistryType::String, registered.string() + std::string(2, '\0'));
  EXPECT_EQ(find_install(config, std::nullopt).value(), registered);
  EXPECT_EQ(locate_install(config, std::nullopt), registered);

  // Taken literally, never expanded.
  set_registry(platform::RegistryType::ExpandString, "%LOCALAPPDATA%/Programs/quolaTalk");
  EXPECT_EQ(find_install(config, std::nullopt).value(), per_user());

  // A Dword value is not accepted as a path. The per-user default is now a source tree, so the
  // machine-wide folder is the one left.
  set_registry(platform::RegistryType::Dword, "");
  make_source_tree(per_user());
  EXPECT_EQ(find_install(config, std::nullopt).value(), machine());

  config.install_dir = registered;
  // Once the config folder is a valid install it is used.
  EXPECT_EQ(find_install(config, std::nullopt).value(), registered);
}

// A registry store damaged by hand or by another program only disqualifies the
// registry candidate.
TEST_F(DiscoveryTest, ADamagedRegistryValueFallsThroughToTheNextCandidate) {
  make_install(per_user());
  const fs::path registered = dir_ / "registered";
  make_install(registered);
  // The store file holds the type as the text "1" instead of a number; the other stores give a
  // non-object key and invalid JSON.
  const std::string type_is_text = R"({"software": {}, "software\\quolatalk": {"installdir": {"name": "InstallDir",
      "type": "1", "data": ")" + registered.string() + R"("}}})";
  for (const std::string& store : {type_is_text, std::string(R"({"software": {}, "software\\quolatalk": 5})"),
                                   std::string("not json")}) {
    SCOPED_TRACE(store);
    // Writes the store as a file under XDG_STATE_HOME, where the registry store is read from.
    test::write_text(dir_ / "state/quolaTalk-registry/hkcu.json", store);
    auto found = find_install(Config{}, std::nullopt);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(*found, per_user());
  }
}

TEST_F(DiscoveryTest, NothingFoundIsAnErrorForFindAndNothingForLocate) {
  // An empty InstallDir is rejected, and no default folder holds an install.
  set_registry(platform::RegistryType::String, "");
  const Config config;
  auto missing = find_install(config, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "quolaTalk install not found (config, registry, default paths); pass --target <dir>");
  EXPECT_EQ(locate_install(config, std::nullopt), std::nullopt);
  // Even an explicit target that does not exist gives nullopt here, where find_install would
  // return an error.
  EXPECT_EQ(locate_install(config, (dir_ / "nowhere").string()), std::nullopt);
}

TEST_F(DiscoveryTest, DefaultInstallDirIsPerUser) {
  EXPECT_EQ(default_install_dir(), per_user());
}

}  // namespace
}  // namespace upd::engine
