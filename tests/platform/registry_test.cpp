#include "platform/registry.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/registry_store_posix.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace upd::platform {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_STATE_HOME", dir_.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_STATE_HOME"); }
  test::TempDir dir_;
};

TEST_F(RegistryTest, ValuesRoundTripWithTheirTypes) {
  ASSERT_TRUE(registry_create_key("Software\\quolaTalk"));
  ASSERT_TRUE(registry_set_value("Software\\quolaTalk", "InstallDir", {RegistryType::String, "/opt/квола", 0}));
  ASSERT_TRUE(registry_set_value("Software\\quolaTalk", "InstallBuild", {RegistryType::Dword, {}, 4294967295u}));
  ASSERT_TRUE(registry_set_value("Software\\quolaTalk", "Path", {RegistryType::ExpandString, "%APPDATA%\\x", 0}));

  auto dir = registry_get_value("SOFTWARE\\QuolaTalk", "installdir");  // names ignore ASCII case
  ASSERT_TRUE(dir && *dir);
  EXPECT_EQ((*dir)->type, RegistryType::String);
  EXPECT_EQ((*dir)->text, "/opt/квола");
  auto build = registry_get_value("Software\\quolaTalk", "InstallBuild");
  ASSERT_TRUE(build && *build);
  EXPECT_EQ((*build)->type, RegistryType::Dword);
  EXPECT_EQ((*build)->dword, 4294967295u);
  auto path = registry_get_value("Software\\quolaTalk", "Path");
  ASSERT_TRUE(path && *path);
  EXPECT_EQ((*path)->type, RegistryType::ExpandString);

  auto missing = registry_get_value("Software\\quolaTalk", "Nothing");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto no_key = registry_get_value("Software\\Other", "InstallDir");
  ASSERT_TRUE(no_key);
  EXPECT_FALSE(*no_key);
}

// The store is rewritten (a new file renamed over it, flushed) only when a value
// changes: the same value again leaves the file as it was.
TEST_F(RegistryTest, TheSameValueAgainLeavesTheStoreAlone) {
  ASSERT_TRUE(registry_create_key("Software\\quolaTalk"));
  const auto store_inode = [] {
    struct stat st {};
    const auto path = registry_store_path();
    return path && ::stat(path->c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };
  ASSERT_TRUE(registry_set_value("Software\\quolaTalk", "InstallDir", {RegistryType::String, "/opt/q", 0}));
  const ino_t first = store_inode();
  ASSERT_NE(first, ino_t{0});
  ASSERT_TRUE(registry_set_value("Software\\quolaTalk", "InstallDir", {RegistryType::String, "/opt/q", 0}));
  EXPECT_EQ(store_inode(), first);
  ASSERT_TRUE(registry_set_value("Software\\quolaTalk", "InstallDir", {RegistryType::ExpandString, "/opt/q", 0}));
  const ino_t retyped = store_inode();
  EXPECT_NE(retyped, first);
  ASSERT_TRUE(registry_set_value("Software\\quolaTalk", "InstallDir", {RegistryType::ExpandString, "/opt/r", 0}));
  EXPECT_NE(store_inode(), retyped);
  auto dir = registry_get_value("Software\\quolaTalk", "InstallDir");
  ASSERT_TRUE(dir && *dir);
  EXPECT_EQ((*dir)->text, "/opt/r");
}

TEST_F(RegistryTest, SettingAValueNeedsTheKey) {
  auto set = registry_set_value("Software\\Absent", "X", {RegistryType::String, "x", 0});
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().os_code, 2);
}

TEST_F(RegistryTest, DeleteTreeRemovesSubkeysOnly) {
  ASSERT_TRUE(registry_create_key("Software\\quolaTalk\\Sub"));
  ASSERT_TRUE(registry_create_key("Software\\quolaTalkOther"));
  ASSERT_TRUE(registry_set_value("Software\\quolaTalk\\Sub", "A", {RegistryType::String, "a", 0}));
  ASSERT_TRUE(registry_set_value("Software\\quolaTalkOther", "B", {RegistryType::String, "b", 0}));
  ASSERT_TRUE(registry_delete_tree("Software\\quolaTalk"));
  EXPECT_FALSE(*registry_get_value("Software\\quolaTalk\\Sub", "A"));
  EXPECT_TRUE(*registry_get_value("Software\\quolaTalkOther", "B"));
  EXPECT_TRUE(registry_delete_tree("Software\\quolaTalk"));  // absent: not an error
}

TEST_F(RegistryTest, ADamagedStoreIsAnErrorNotACrash) {
  test::write_text(dir_ / "quolaTalk-registry/hkcu.json", "not json");
  auto read = registry_get_value("Software\\quolaTalk", "InstallDir");
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().message.find("is damaged"), std::string::npos);
}

// Stores damaged by hand or by another program: every call reports an error (or, for
// a value that is merely absent, nothing) and never throws.
TEST_F(RegistryTest, DamagedEntriesAreErrorsNotExceptions) {
  const auto store = dir_ / "quolaTalk-registry/hkcu.json";
  const std::string value_damaged = "registry value Software\\quolaTalk\\InstallDir is damaged";
  const std::string key_damaged =
      "registry store " + store.string() + " is damaged: key software\\quolatalk is not an object";
  struct Case {
    const char* name;
    const char* content;
    std::string get_error;  // empty: the read gives "absent"
    std::string set_error;
  } cases[] = {
      {"key is a number", R"({"software": {}, "software\\quolatalk": 5})", key_damaged, key_damaged},
      {"parent key is a list", R"({"software": [], "software\\quolatalk": {}})", "",
       "registry store " + store.string() + " is damaged: key software is not an object"},
      {"type is text", R"({"software": {}, "software\\quolatalk": {"installdir": {"type": "1", "data": "/x"}}})",
       value_damaged, ""},
      {"type is negative", R"({"software": {}, "software\\quolatalk": {"installdir": {"type": -1, "data": "/x"}}})",
       value_damaged, ""},
      {"type unknown", R"({"software": {}, "software\\quolatalk": {"installdir": {"type": 3, "data": "/x"}}})",
       value_damaged, ""},
      {"no data", R"({"software": {}, "software\\quolatalk": {"installdir": {"type": 1}}})", value_damaged, ""},
      {"value is a string", R"({"software": {}, "software\\quolatalk": {"installdir": "/x"}})", value_damaged, ""},
      {"dword above 32 bits",
       R"({"software": {}, "software\\quolatalk": {"installdir": {"type": 4, "data": 4294967296}}})", value_damaged,
       ""},
      {"dword negative", R"({"software": {}, "software\\quolatalk": {"installdir": {"type": 4, "data": -1}}})",
       value_damaged, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_text(store, c.content);
    auto read = registry_get_value("Software\\quolaTalk", "InstallDir");
    if (c.get_error.empty()) {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_FALSE(*read);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, c.get_error);
    }
    auto set = registry_create_key("Software\\quolaTalk").and_then([] {
      return registry_set_value("Software\\quolaTalk", "InstallDir", {RegistryType::String, "/y", 0});
    });
    if (c.set_error.empty()) {
      EXPECT_TRUE(set) << set.error().message;  // a damaged value is simply replaced
    } else {
      ASSERT_FALSE(set);
      EXPECT_EQ(set.error().message, c.set_error);
      EXPECT_EQ(test::read_text(store), c.content);
    }
  }
}

TEST_F(RegistryTest, TextThatIsNotUtf8IsRefusedBeforeWriting) {
  ASSERT_TRUE(registry_create_key("Software\\quolaTalk"));
  ASSERT_TRUE(registry_set_value("Software\\quolaTalk", "InstallDir", {RegistryType::String, "/old", 0}));
  const auto before = test::read_text(dir_ / "quolaTalk-registry/hkcu.json");
  auto set = registry_set_value("Software\\quolaTalk", "InstallDir", {RegistryType::String, "/inst\xff", 0});
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message, "value contains invalid UTF-8 characters");
  auto named = registry_set_value("Software\\quolaTalk", "Dir\xc3", {RegistryType::Dword, {}, 1});
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().message, "value name contains invalid UTF-8 characters");
  EXPECT_EQ(test::read_text(dir_ / "quolaTalk-registry/hkcu.json"), before);
  EXPECT_EQ((*registry_get_value("Software\\quolaTalk", "InstallDir"))->text, "/old");
}

// Without XDG_STATE_HOME and HOME the store is the account's own, never a folder
// that other users can write to.
TEST(RegistryStorePath, FallsBackToThePasswdHome) {
  test::ScopedEnv env;
  env.set("XDG_STATE_HOME", "/state");
  EXPECT_EQ(registry_store_path().value(), "/state/quolaTalk-registry/hkcu.json");
  env.set("XDG_STATE_HOME", std::nullopt);
  env.set("HOME", "/home/u");
  EXPECT_EQ(registry_store_path().value(), "/home/u/.local/state/quolaTalk-registry/hkcu.json");
  env.set("HOME", "");
  const struct passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(registry_store_path().value(),
            std::filesystem::path(account->pw_dir) / ".local/state/quolaTalk-registry/hkcu.json");
}

}  // namespace
}  // namespace upd::platform
