/*
 * Tests load_config, save_config and installation_rollout_draw. load_config returns a Config plus
 * an optional warning. A missing file or non-UTF-8 text gives defaults silently, while bad syntax
 * or types give defaults and a warning naming the file; a bad rollout_draw is dropped on its own.
 * save_config writes a fixed two-space layout and refuses non-UTF-8 paths.
 * installation_rollout_draw uses a number the caller holds, else the one in the file, else draws
 * one below kRolloutDraws, logs it and saves it with the other settings.
 */
#include "updater/base/config.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/updater/log_capture.h"
#include "updater/base/rollout_draw.h"

namespace upd::engine {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

TEST(LoadConfig, ReadsFieldsAndDefaultsQuietly) {
  TempDir dir;
  const auto path = dir / "config.json";

  auto absent = load_config(path);
  // A missing file is the normal first-run case: defaults and no warning.
  EXPECT_EQ(absent.config, Config{});
  EXPECT_FALSE(absent.warning);

  write_text(path, R"({"channel":"nightly"})");
  auto partial = load_config(path);
  EXPECT_FALSE(partial.warning);
  // schema defaults to 1 when the key is absent.
  EXPECT_EQ(partial.config.schema, 1u);
  EXPECT_EQ(partial.config.channel, "nightly");
  EXPECT_FALSE(partial.config.install_dir);
  EXPECT_FALSE(partial.config.lang);
  EXPECT_FALSE(partial.config.skipped_build);

  // Unknown keys such as "future" are ignored, and skipped_build holds the largest 64-bit unsigned
  // value.
  write_text(path, R"({"schema":7,"channel":"beta","install_dir":"/opt/q","lang":"ru","skipped_build":18446744073709551615,
                       "future":{"nested":[1,2]}})");
  auto full = load_config(path);
  EXPECT_FALSE(full.warning);
  EXPECT_EQ(full.config.schema, 7u);
  EXPECT_EQ(full.config.install_dir, std::filesystem::path("/opt/q"));
  EXPECT_EQ(full.config.lang, "ru");
  EXPECT_EQ(full.config.skipped_build, 18446744073709551615u);

  // null is accepted for each optional field.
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
  // Every text below makes the whole file count as damaged, including duplicate keys, trailing
  // text, wrong types and numbers out of range.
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
    // The warning has the form "config <path> unreadable (<reason>); using defaults"; only the
    // reason varies.
    EXPECT_EQ(loaded.warning->rfind("config " + path.string() + " unreadable (", 0), 0u) << *loaded.warning;
    EXPECT_TRUE(loaded.warning->ends_with("); using defaults"));
  }
}

TEST(SaveConfig, WritesTheExactLayoutAndReadsBack) {
  TempDir dir;
  const auto path = dir / "updater/config.json";
  // The updater directory does not exist yet, so this also shows that save_config creates it.
  ASSERT_TRUE(save_config(path, Config{}));
  // The unset optionals install_dir, lang and skipped_build are written as null, but an unset
  // rollout_draw leaves out its key entirely.
  EXPECT_EQ(read_text(path),
            "{\n  \"schema\": 1,\n  \"channel\": \"stable\",\n  \"install_dir\": null,\n  \"lang\": null,\n"
            "  \"skipped_build\": null\n}\n");

  // The positional order is schema, channel, install_dir, lang, skipped_build, rollout_draw;
  // backslashes and the quote in the path are escaped.
  Config config{3, "beta", std::filesystem::path("C:\\Apps\\quo\"la"), "ru", 42, 9999};
  ASSERT_TRUE(save_config(path, config));
  EXPECT_EQ(read_text(path),
            "{\n  \"schema\": 3,\n  \"channel\": \"beta\",\n  \"install_dir\": \"C:\\\\Apps\\\\quo\\\"la\",\n"
            "  \"lang\": \"ru\",\n  \"skipped_build\": 42,\n  \"rollout_draw\": 9999\n}\n");
  auto loaded = load_config(path);
  EXPECT_FALSE(loaded.warning);
  EXPECT_EQ(loaded.config, config);
}

// The rollout number only has to be stable: a value that cannot be one is drawn
// again, and the rest of the file still counts.
TEST(LoadConfig, ARolloutDrawThatIsNoNumberOfItsRangeIsAbsent) {
  TempDir dir;
  const auto path = dir / "config.json";
  // 0 and 9999 are the accepted bounds; 10000 is rejected below.
  write_text(path, R"({"channel":"beta","rollout_draw":0})");
  EXPECT_EQ(load_config(path).config.rollout_draw, 0u);
  write_text(path, R"({"channel":"beta","rollout_draw":9999})");
  EXPECT_EQ(load_config(path).config.rollout_draw, 9999u);
  // 18446744073709551616 is 2^64, one past the largest 64-bit value.
  for (const char* garbage : {"10000", "-1", "1.5", "\"12\"", "null", "[1]", "18446744073709551616"}) {
    SCOPED_TRACE(garbage);
    write_text(path, std::string(R"({"channel":"beta","rollout_draw":)") + garbage + "}");
    auto loaded = load_config(path);
    // Unlike the other fields, a bad rollout_draw raises no warning; it is treated as absent so a
    // new one is drawn.
    EXPECT_FALSE(loaded.warning) << *loaded.warning;
    EXPECT_EQ(loaded.config.channel, "beta");
    EXPECT_FALSE(loaded.config.rollout_draw);
  }
}

TEST(RolloutDraw, IsDrawnOnceAndKeptWithEverySettingOfTheFile) {
  TempDir dir;
  const auto path = dir / "updater/config.json";
  test::LogCapture log;

  // No file yet: a number is drawn and saved; a later run reads it back.
  std::optional<std::uint32_t> held;
  // Nothing is held and there is no file, so a number is drawn, stored in held and saved.
  const std::uint32_t first = installation_rollout_draw(held, path);
  EXPECT_LT(first, kRolloutDraws);
  EXPECT_EQ(held, first);
  EXPECT_EQ(load_config(path).config.rollout_draw, first);
  std::optional<std::uint32_t> next_run;
  EXPECT_EQ(installation_rollout_draw(next_run, path), first);
  // Only one draw is logged: the second call read the number back from the file.
  EXPECT_EQ(log.lines(), std::vector<std::string>{fmt::format("INFO | rollout number {} drawn for this installation", first)});

  // Garbage in its place is replaced; the other settings stay as they were.
  write_text(path, R"({"channel":"beta","install_dir":"/opt/q","lang":"ru","skipped_build":7,"rollout_draw":"x"})");
  std::optional<std::uint32_t> redrawn;
  const std::uint32_t second = installation_rollout_draw(redrawn, path);
  const Config kept = load_config(path).config;
  // The new number replaces the garbage, and schema comes back as 1 because the file had none.
  EXPECT_EQ(kept, (Config{1, "beta", std::filesystem::path("/opt/q"), "ru", 7, second}));

  // A number the caller holds is used as it is, without reading the file.
  std::filesystem::remove(path);
  std::optional<std::uint32_t> known = 17;
  // A held number returns at once; the file is not read or created.
  EXPECT_EQ(installation_rollout_draw(known, path), 17u);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(RolloutDraw, ADamagedFileIsNotRewritten) {
  TempDir dir;
  const auto path = dir / "config.json";
  const std::string damaged = R"({"channel":"beta","install_dir":"/opt/q",})";
  write_text(path, damaged);
  test::LogCapture log;
  std::optional<std::uint32_t> held;
  // The file cannot be parsed, so a number is still drawn and held, but the damaged text is left
  // untouched.
  EXPECT_LT(installation_rollout_draw(held, path), kRolloutDraws);
  EXPECT_TRUE(held);
  EXPECT_EQ(read_text(path), damaged);
  // Two lines: the draw's INFO, then the WARN that it could not be saved.
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_TRUE(log.lines()[1].starts_with("WARN | could not persist rollout_draw: config ")) << log.lines()[1];
}

TEST(SaveConfig, RefusesAnInstallDirThatIsNotUnicode) {
  TempDir dir;
  Config config;
  // 0xFF is not valid UTF-8, so the path cannot be written as JSON text and no file appears.
  config.install_dir = std::filesystem::path("/opt/\xff");
  auto saved = save_config(dir / "config.json", config);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "serialize config: path contains invalid UTF-8 characters");
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json"));
}

}  // namespace
}  // namespace upd::engine
