// The display language: one process-wide flag, English or Russian, that every text
// shown in the window follows. Log messages are English and never translated.
//
// Thread-safety: the flag is atomic. It is written on the main thread (at start-up
// and by the window's language selector) and read by any thread that renders a text
// for the window.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "updater/base/config.h"

namespace upd::engine {

enum class Lang { English, Russian };

Lang display_language();
void set_display_language(Lang lang);
inline bool display_is_russian() { return display_language() == Lang::Russian; }

// "ru" and "en" exactly; anything else (other case, surrounding spaces) is nothing.
std::optional<Lang> parse_lang(std::string_view text);

// The value stored as "lang" in config.json: "ru" or "en".
std::string_view lang_code(Lang lang);

// The language a system locale name stands for: Russian when it starts with "ru" in
// any letter case ("ru-RU", "RU-ua", "ru_RU.UTF-8"), English otherwise.
Lang lang_from_locale(std::string_view locale_name);

// Chooses the display language before any window text exists, sets the flag and
// returns it. First recognised value wins:
//   1. --lang if given, else config.lang, through parse_lang (only one of the two
//      is consulted);
//   2. "locale" of the application's settings.json, when that file reads as a JSON
//      object whose "locale" is a string; any other file content is ignored;
//   3. the system locale (lang_from_locale); no answer gives English.
// Never fails.
Lang choose_startup_language(const std::optional<std::string>& lang_option, const Config& config);

// A text the program renders for the window, in both languages.
struct TextPair {
  std::string_view english;
  std::string_view russian;
};

// The one of the two that matches the display language at the time of the call.
std::string_view pick(std::string_view english, std::string_view russian);
inline std::string_view pick(const TextPair& text) { return pick(text.english, text.russian); }

}  // namespace upd::engine
