/*
 * Checks write_install_registry against a per-user registry store that is redirected into a
 * temporary folder through XDG_STATE_HOME. One test reads the install folder and the build number
 * back. The other feeds a damaged store and a folder path that is not UTF-8. In both of those it
 * expects exactly one WARN line: the damaged store must stay byte for byte as it was, and with no
 * store, no build value may appear.
 */
#include "updater/install/install_registry.h"

#include <optional>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/log_capture.h"
#include "updater/base/locations.h"

namespace upd::engine {
namespace {

namespace fs = std::filesystem;

class InstallRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("XDG_STATE_HOME", dir_.path().string()); }
  fs::path store() const { return dir_ / "quolaTalk-registry/hkcu.json"; }

  test::TempDir dir_;
  test::ScopedEnv env_;
};

TEST_F(InstallRegistryTest, WritesBothValues) {
  test::LogCapture log;
  write_install_registry("/opt/квола", 0x1'0000'0007ull);  // only the low 32 bits fit
  EXPECT_TRUE(log.lines().empty());
  // A non-ASCII UTF-8 folder name must come back unchanged as text.
  EXPECT_EQ((*platform::registry_get_value(kRegistryKey, "InstallDir"))->text, "/opt/квола");
  // 0x1'0000'0007 keeps 7 in its low 32 bits, which is the dword read back.
  EXPECT_EQ((*platform::registry_get_value(kRegistryKey, "InstallBuild"))->dword, 7u);
}

// A registry problem is one warning; nothing is thrown and the store is left as it was.
TEST_F(InstallRegistryTest, ProblemsBecomeOneWarning) {
  struct Case {
    const char* name;
    std::optional<std::string> store;
    fs::path install_dir;
    std::string warning;
  } cases[] = {
      {"damaged key", R"({"software": {}, "software\\quolatalk": 5})", "/opt/q",
       "WARN | registry write failed: create HKCU\\Software\\quolaTalk: registry store " + store().string() +
           " is damaged: key software\\quolatalk is not an object"},
      {"path not UTF-8", std::nullopt, "/opt/inst\xff",
       "WARN | registry write failed: set InstallDir: value contains invalid UTF-8 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no store at all; the damaged case then writes its own.
    fs::remove_all(dir_.path() / "quolaTalk-registry");
    if (c.store) test::write_text(store(), *c.store);
    test::LogCapture log;
    write_install_registry(c.install_dir, 12);
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.warning});
    if (c.store) EXPECT_EQ(test::read_text(store()), *c.store);
    else EXPECT_FALSE((*platform::registry_get_value(kRegistryKey, "InstallBuild")));
  }
}

}  // namespace
}  // namespace upd::engine
