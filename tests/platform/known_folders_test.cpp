#include "platform/known_folders.h"

#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

namespace upd::platform {
namespace {

// Sets or clears variables for one test and restores them afterwards.
class ScopedEnv {
 public:
  void set(const char* name, const char* value) {
    if (!saved_.count(name)) saved_[name] = get_env(name);
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) set_raw(name, value);
  }

 private:
  static void set_raw(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(KnownFolders, VariableFirstThenLinuxCounterpart) {
  struct Case {
    KnownFolder folder;
    const char* variable;
    const char* xdg;
    const char* home_fallback;
  } cases[] = {
      {KnownFolder::AppData, "APPDATA", "XDG_CONFIG_HOME", "/home/u/.config"},
      {KnownFolder::LocalAppData, "LOCALAPPDATA", "XDG_DATA_HOME", "/home/u/.local/share"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    ScopedEnv env;
    env.set("HOME", "/home/u");
    env.set(c.variable, "/win/var");
    env.set(c.xdg, "/xdg");
    EXPECT_EQ(*known_folder(c.folder), "/win/var");
    env.set(c.variable, nullptr);
    EXPECT_EQ(*known_folder(c.folder), "/xdg");
    env.set(c.xdg, nullptr);
    EXPECT_EQ(*known_folder(c.folder), c.home_fallback);
    env.set("HOME", nullptr);
    auto none = known_folder(c.folder);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, std::string(c.variable) + " environment variable is not set");
  }
  ScopedEnv env;
  env.set("ProgramFiles", nullptr);
  EXPECT_EQ(*known_folder(KnownFolder::ProgramFiles), "/opt");
  env.set("ProgramFiles", "/pf");
  EXPECT_EQ(*known_folder(KnownFolder::ProgramFiles), "/pf");
}

}  // namespace
}  // namespace upd::platform
