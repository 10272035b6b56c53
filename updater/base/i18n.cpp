/*
 * Keeps the display language in one atomic and chooses it at start-up from a chain of sources.
 * choose_startup_language tries the explicit value, then the application's settings file, then the
 * system locale. It stores the result, which pick() reads each time a text is rendered.
 */
#include "updater/base/i18n.h"

#include <atomic>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/locale.h"
#include "updater/base/locations.h"

namespace upd::engine {
namespace {

// Relaxed ordering is enough because no other data is published along with the value.
std::atomic<Lang> g_display_language{Lang::English};

std::optional<Lang> lang_from_settings_file() {
  auto path = app_settings_path();
  if (!path) return std::nullopt;
  auto bytes = platform::read_file(*path);
  if (!bytes) return std::nullopt;
  // With exceptions off, bad text gives a discarded value, which fails is_object, so garbage is
  // ignored.
  auto json = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  auto locale = json.find("locale");
  if (locale == json.end() || !locale->is_string()) return std::nullopt;
  return parse_lang(locale->get_ref<const std::string&>());
}

}  // namespace

Lang display_language() { return g_display_language.load(std::memory_order_relaxed); }

void set_display_language(Lang lang) { g_display_language.store(lang, std::memory_order_relaxed); }

std::optional<Lang> parse_lang(std::string_view text) {
  if (text == "ru") return Lang::Russian;
  if (text == "en") return Lang::English;
  return std::nullopt;
}

std::string_view lang_code(Lang lang) { return lang == Lang::Russian ? "ru" : "en"; }

Lang lang_from_locale(std::string_view locale_name) {
  // Lowering works on ASCII letters only, so "Ru" and "rU" count as Russian, while "r" alone is
  // English.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  bool russian = locale_name.size() >= 2 && lower(locale_name[0]) == 'r' && lower(locale_name[1]) == 'u';
  return russian ? Lang::Russian : Lang::English;
}

Lang choose_startup_language(const std::optional<std::string>& lang_option, const Config& config) {
  std::optional<std::string> explicit_value = lang_option;
  // config.lang is consulted only when --lang is absent. An unrecognised --lang such as "fr" goes
  // straight on to the settings file.
  if (!explicit_value) explicit_value = config.lang;
  std::optional<Lang> lang;
  if (explicit_value) lang = parse_lang(*explicit_value);
  if (!lang) lang = lang_from_settings_file();
  if (!lang) {
    auto locale = platform::user_locale_name();
    // No locale name at all gives English.
    lang = locale ? lang_from_locale(*locale) : Lang::English;
  }
  set_display_language(*lang);
  return *lang;
}

std::string_view pick(std::string_view english, std::string_view russian) {
  return display_is_russian() ? russian : english;
}

}  // namespace upd::engine
