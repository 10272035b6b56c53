#include "updater/base/config.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace upd::engine {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

TEST(LoadConfig, ReadsFieldsAndDefaultsQuietly) {
  TempDir dir;
  const auto path = dir / "config.json";

  auto absent = load_config(path);
  EXPECT_EQ(absent.config, Config{});
  EXPECT_FALSE(absent.warning);

  write_text(path, R"({"channel":"nightly"})");
  auto partial = load_config(path);
  EXPECT_FALSE(partial.warning);
  EXPECT_EQ(partial.config.schema, 1u);
  EXPECT_EQ(partial.config.channel, "nightly");
  EXPECT_FALSE(partial.config.install_dir);
  EXPECT_FALSE(partial.config.lang);
  EXPECT_FALSE(partial.config.skipped_build);

  write_text(path, R"({"schema":7,"channel":"beta","install_dir":"/opt/q","lang":"ru","skipped_build":18446744073709551615,
                       "future":{"nested":[1,2]}})");
  auto full = load_config(path);
  EXPECT_FALSE(full.warning);
  EXPECT_EQ(full.config.schema, 7u);
  EXPECT_EQ(full.config.install_dir, std::filesystem::path("/opt/q"));
  EXPECT_EQ(full.config.lang, "ru");
  EXPECT_EQ(full.config.skipped_build, 18446744073709551615u);

  write_text(path, R"({"install_dir":null,"lang":null,"skipped_build":null})");
  EXPECT_FALSE(load_config(path).warning);

  write_text(path, "{\"channel\":\"\xff\"}");  // not UTF-8: defaults without a warning
  auto not_utf8 = load_config(path);
  EXPECT_EQ(not_utf8.config, Config{});
  EXPECT_FALSE(not_utf8.warning);
}

TEST(LoadConfig, DamagedFilesGiveDefaultsAndAWarningNamingTheFile) {
  TempDir dir;
  const auto path = dir / "config.json";
  const char* damaged[] = {
      "",                                    // empty is not JSON
      R"({"channel":"beta",})",              // trailing comma
      R"({"skipped_build":"12"})",           // a string where a number belongs
      R"({"skipped_build":-1})",
      R"({"skipped_build":1.5})",
      R"({"schema":4294967296})",            // wider than 32 bits
      R"({"schema":null})",                  // null only where optional
      R"({"channel":null})",
      R"({"lang":5})",
      R"({"channel":"a","channel":"b"})",    // a repeated key
      R"(["channel"])",
      R"({"channel":"a"} x)",
  };
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    write_text(path, text);
    auto loaded = load_config(path);
    EXPECT_EQ(loaded.config, Config{});
    ASSERT_TRUE(loaded.warning);
    EXPECT_EQ(loaded.warning->rfind("config " + path.string() + " unreadable (", 0), 0u) << *loaded.warning;
    EXPECT_TRUE(loaded.warning->ends_with("); using defaults"));
  }
}

TEST(SaveConfig, WritesTheExactLayoutAndReadsBack) {
  TempDir dir;
  const auto path = dir / "updater/config.json";
  ASSERT_TRUE(save_config(path, Config{}));
  EXPECT_EQ(read_text(path),
            "{\n  \"schema\": 1,\n  \"channel\": \"stable\",\n  \"install_dir\": null,\n  \"lang\": null,\n"
            "  \"skipped_build\": null\n}\n");

  Config config{3, "beta", std::filesystem::path("C:\\Apps\\quo\"la"), "ru", 42};
  ASSERT_TRUE(save_config(path, config));
  EXPECT_EQ(read_text(path),
            "{\n  \"schema\": 3,\n  \"channel\": \"beta\",\n  \"install_dir\": \"C:\\\\Apps\\\\quo\\\"la\",\n"
            "  \"lang\": \"ru\",\n  \"skipped_build\": 42\n}\n");
  auto loaded = load_config(path);
  EXPECT_FALSE(loaded.warning);
  EXPECT_EQ(loaded.config, config);
}

TEST(SaveConfig, RefusesAnInstallDirThatIsNotUnicode) {
  TempDir dir;
  Config config;
  config.install_dir = std::filesystem::path("/opt/\xff");
  auto saved = save_config(dir / "config.json", config);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "serialize config: path contains invalid UTF-8 characters");
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json"));
}

}  // namespace
}  // namespace upd::engine
