#include "platform/registry.h"

#include <cstdlib>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace upd::platform
