/*
 * Tests the language choice. parse_lang accepts exactly "ru" or "en". lang_from_locale returns
 * Russian when a locale name starts with "ru" in any case, otherwise English. pick returns the
 * text for the display language in force at the call. choose_startup_language tries the
 * command-line option, the config lang, settings.json under APPDATA, then LC_ALL, LC_MESSAGES and
 * LANG. It uses the first source it recognises and also sets that as the display language. The
 * fixture isolates the variables involved.
 */
#include "updater/base/i18n.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"
#include "updater/base/i18n_texts.h"

namespace upd::engine {
namespace {

TEST(ParseLang, AcceptsOnlyTheTwoExactCodes) {
  EXPECT_EQ(parse_lang("ru"), Lang::Russian);
  EXPECT_EQ(parse_lang("en"), Lang::English);
  // Matching is exact and case-sensitive, with no trimming or region suffix.
  for (const char* text : {"RU", "En", " ru", "en ", "", "de", "ru-RU", "english", "r"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_lang(text), std::nullopt);
  }
}

TEST(LangFromLocale, RussianOnlyWhenTheNameStartsWithRu) {
  // The "ru" prefix is compared without regard to case; anything shorter or different falls back
  // to English, including an empty name.
  for (const char* name : {"ru-RU", "RU-ua", "ru_RU.UTF-8", "ru"}) EXPECT_EQ(lang_from_locale(name), Lang::Russian) << name;
  for (const char* name : {"uk-UA", "en-US", "C.UTF-8", "r", ""}) EXPECT_EQ(lang_from_locale(name), Lang::English) << name;
}

TEST(Pick, FollowsTheDisplayLanguageAtTheTimeOfTheCall) {
  set_display_language(Lang::Russian);
  EXPECT_EQ(pick(texts::kStage[1]), "Скачивание…");
  set_display_language(Lang::English);
  EXPECT_EQ(pick(texts::kStage[1]), "Downloading…");
  // The two-argument form takes the English text first and the Russian second.
  EXPECT_EQ(pick("MB", "МБ"), "MB");
}

// Sets the environment the start-up choice reads and puts it back afterwards.
class StartupLanguage : public ::testing::Test {
 protected:
  // Host locale variables are saved and cleared so they cannot decide a case. APPDATA points into
  // the temporary folder so settings.json is read from there.
  void SetUp() override {
    for (const char* name : kVariables) {
      if (const char* value = std::getenv(name)) saved_[name] = value;
      ::unsetenv(name);
    }
    ::setenv("APPDATA", dir_.path().c_str(), 1);
  }
  // Variables that were unset before are unset again; the global display language is put back to
  // English for later tests.
  void TearDown() override {
    for (const char* name : kVariables) {
      auto it = saved_.find(name);
      if (it == saved_.end()) ::unsetenv(name);
      else ::setenv(name, it->second.c_str(), 1);
    }
    set_display_language(Lang::English);
  }

  void write_settings(const std::string& text) { test::write_text(dir_ / "quolaTalk/settings.json", text); }

  static Lang choose(std::optional<std::string> option, std::optional<std::string> config_lang) {
    Config config;
    config.lang = std::move(config_lang);
    return choose_startup_language(option, config);
  }

  static constexpr const char* kVariables[] = {"APPDATA", "LC_ALL", "LC_MESSAGES", "LANG"};
  test::TempDir dir_;
  std::map<std::string, std::string> saved_;
};

TEST_F(StartupLanguage, FirstRecognisedSourceWins) {
  struct Case {
    const char* name;
    std::optional<std::string> option, config_lang, settings, lc_all, lang_env;
    Lang expected;
  };
  // An unrecognised option also skips the config value, but settings and locale still decide. A
  // settings locale must be exactly "ru" or "en", and an empty LC_ALL counts as unset.
  const Case cases[] = {
      {"option beats config", "ru", "en", std::nullopt, "en_US.UTF-8", std::nullopt, Lang::Russian},
      {"option beats settings", "en", std::nullopt, R"({"locale":"ru"})", "ru_RU", std::nullopt, Lang::English},
      {"config when no option", std::nullopt, "ru", R"({"locale":"en"})", "en_US", std::nullopt, Lang::Russian},
      {"bad option skips config, settings decide", "de", "ru", R"({"locale":"en"})", "ru_RU", std::nullopt,
       Lang::English},
      {"bad option skips config, locale decides", "de", "ru", std::nullopt, "en_US", std::nullopt, Lang::English},
      {"bad config value falls through", std::nullopt, "RU", std::nullopt, "en-US", std::nullopt, Lang::English},
      {"settings beat an English system", std::nullopt, std::nullopt, R"({"locale":"ru","x":1})", "en_US",
       std::nullopt, Lang::Russian},
      {"settings locale not a string", std::nullopt, std::nullopt, R"({"locale":1})", "ru-RU", std::nullopt,
       Lang::Russian},
      {"settings not an object", std::nullopt, std::nullopt, R"(["ru"])", "en-US", std::nullopt, Lang::English},
      {"settings malformed", std::nullopt, std::nullopt, R"({"locale":"ru")", "en-US", std::nullopt, Lang::English},
      {"settings locale unrecognised", std::nullopt, std::nullopt, R"({"locale":"ru-RU"})", "en-US", std::nullopt,
       Lang::English},
      {"system ru-RU", std::nullopt, std::nullopt, std::nullopt, "ru-RU", std::nullopt, Lang::Russian},
      {"system RU-ua", std::nullopt, std::nullopt, std::nullopt, "RU-ua", std::nullopt, Lang::Russian},
      {"system uk-UA", std::nullopt, std::nullopt, std::nullopt, "uk-UA", std::nullopt, Lang::English},
      {"LC_ALL beats LANG", std::nullopt, std::nullopt, std::nullopt, "en_GB", "ru_RU.UTF-8", Lang::English},
      {"LANG when LC_ALL empty", std::nullopt, std::nullopt, std::nullopt, "", "ru_RU.UTF-8", Lang::Russian},
      {"no answer at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, Lang::English},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no settings file unless it writes one.
    std::filesystem::remove(dir_ / "quolaTalk/settings.json");
    if (c.settings) write_settings(*c.settings);
    if (c.lc_all) ::setenv("LC_ALL", c.lc_all->c_str(), 1);
    else ::unsetenv("LC_ALL");
    if (c.lang_env) ::setenv("LANG", c.lang_env->c_str(), 1);
    else ::unsetenv("LANG");
    // The display language is set to the opposite first, so the check below proves that the choice
    // itself set it.
    set_display_language(c.expected == Lang::Russian ? Lang::English : Lang::Russian);
    EXPECT_EQ(choose(c.option, c.config_lang), c.expected);
    EXPECT_EQ(display_language(), c.expected);
  }
}

// LC_MESSAGES overrides LANG, and LC_ALL overrides LC_MESSAGES.
TEST_F(StartupLanguage, LcMessagesSitsBetweenLcAllAndLang) {
  ::setenv("LC_MESSAGES", "ru_RU.UTF-8", 1);
  ::setenv("LANG", "en_US.UTF-8", 1);
  EXPECT_EQ(choose(std::nullopt, std::nullopt), Lang::Russian);
  ::setenv("LC_ALL", "en_US.UTF-8", 1);
  EXPECT_EQ(choose(std::nullopt, std::nullopt), Lang::English);
}

}  // namespace
}  // namespace upd::engine
