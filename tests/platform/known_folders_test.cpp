/*
 * Checks the order in which known_folder resolves AppData and LocalAppData on this platform. It
 * tries the Windows-named variable first, then its XDG counterpart, then a fixed path under HOME.
 * For example, HOME=/home/u with both variables unset gives /home/u/.config for AppData.
 * ProgramFiles comes from its own variable, or /opt when that is unset.
 */
#include "platform/known_folders.h"

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"

namespace upd::platform {
namespace {

using test::ScopedEnv;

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
    env.set(c.variable, std::nullopt);
    EXPECT_EQ(*known_folder(c.folder), "/xdg");
    env.set(c.xdg, std::nullopt);
    EXPECT_EQ(*known_folder(c.folder), c.home_fallback);
    env.set("HOME", std::nullopt);
    auto none = known_folder(c.folder);
    ASSERT_FALSE(none);
    // With all three sources unset, the error names only the Windows variable, not the XDG one or
    // HOME.
    EXPECT_EQ(none.error().message, std::string(c.variable) + " environment variable is not set");
  }
  ScopedEnv env;
  env.set("ProgramFiles", std::nullopt);
  EXPECT_EQ(*known_folder(KnownFolder::ProgramFiles), "/opt");
  env.set("ProgramFiles", "/pf");
  EXPECT_EQ(*known_folder(KnownFolder::ProgramFiles), "/pf");
}

}  // namespace
}  // namespace upd::platform
