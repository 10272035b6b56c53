/*
 * Turns the text of config.json into a Config and a Config back into text. load_config reads the
 * file and hands it to parse_config, which first rejects a repeated top-level key, then walks the
 * object and type-checks each known key into a default Config. A read failure or bad UTF-8 gives
 * the defaults with no warning, while a parse failure gives the defaults with a warning.
 * serialize_config builds the text by hand in a fixed key order, and save_config writes it with
 * write_atomic.
 */
#include "updater/base/config.h"

#include <limits>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "format/atomic_write.h"
#include "format/utf8.h"
#include "platform/files.h"

namespace upd::engine {
namespace {

using nlohmann::json;

// Parses the document into a Config or returns the detail for the warning.
Result<Config> parse_config(const std::string& text) {
  std::string repeated_key;
  std::set<std::string> seen;
  // Only depth 1, the keys of the top-level object, is watched, so the same name inside a nested
  // object is not a repeat. Returning true keeps every value, and only the first repeat is kept:
  // with "a", "b", "a", "b" the report names "a".
  const json::parser_callback_t watch_keys = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second &&
        repeated_key.empty())
      repeated_key = parsed.get<std::string>();
    return true;
  };

  json doc;
  try {
    // Malformed text throws, and the exception's what() becomes the detail of the warning.
    doc = json::parse(text, watch_keys);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  if (!repeated_key.empty()) return fail(fmt::format("duplicate key `{}`", repeated_key));
  if (!doc.is_object()) return fail("expected a JSON object");

  Config config;
  for (const auto& [key, value] : doc.items()) {
    // The key is bound through an init-capture so the error can name it.
    auto wrong_type = [&key = key](const char* expected) {
      return fail(fmt::format("`{}`: expected {}", key, expected));
    };
    if (key == "schema") {
      // Negative and fractional numbers fail is_number_unsigned. The range check comes before the
      // narrowing get, so 4294967296 is an error rather than 0.
      if (!value.is_number_unsigned() || value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        return wrong_type("an unsigned 32-bit number");
      config.schema = value.get<std::uint32_t>();
    } else if (key == "channel") {
      if (!value.is_string()) return wrong_type("a string");
      config.channel = value.get<std::string>();
    } else if (key == "install_dir") {
      // null and an absent key both leave the optional empty.
      if (!value.is_null() && !value.is_string()) return wrong_type("a string or null");
      if (value.is_string()) config.install_dir = platform::path_from_text(value.get<std::string>());
    } else if (key == "lang") {
      if (!value.is_null() && !value.is_string()) return wrong_type("a string or null");
      if (value.is_string()) config.lang = value.get<std::string>();
    } else if (key == "skipped_build") {
      if (!value.is_null() && !value.is_number_unsigned()) return wrong_type("an unsigned 64-bit number or null");
      if (value.is_number_unsigned()) config.skipped_build = value.get<std::uint64_t>();
    } else if (key == "rollout_draw") {
      // Anything else is drawn again: the number only has to be stable, not kept.
      if (value.is_number_unsigned() && value.get<std::uint64_t>() < kRolloutDraws)
        config.rollout_draw = value.get<std::uint32_t>();
    }
  }
  // Keys not matched above are skipped without error.
  return config;
}

// Invalid UTF-8 in a channel or language name is replaced rather than thrown on.
std::string quoted(const std::string& text) { return json(text).dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

LoadedConfig load_config(const std::filesystem::path& path) {
  auto text = platform::read_file(path);
  // Both an unreadable file and bad UTF-8 land here, with no warning.
  if (!text || !format::is_valid_utf8(*text)) return {};
  auto config = parse_config(*text);
  if (!config)
    return {Config{}, fmt::format("config {} unreadable ({}); using defaults", platform::path_text(path),
                                  config.error().message)};
  return {std::move(*config), std::nullopt};
}

Result<std::string> serialize_config(const Config& config) {
  std::string install_dir = "null";
  if (config.install_dir) {
    const std::string text = platform::path_text(*config.install_dir);
    // Without this check, quoted would replace the bad bytes and a reload would name a different
    // folder.
    if (!format::is_valid_utf8(text)) return fail("serialize config: path contains invalid UTF-8 characters");
    install_dir = quoted(text);
  }
  // lang and channel come from our own code or from a file that passed UTF-8 checks.
  return fmt::format(
      "{{\n  \"schema\": {},\n  \"channel\": {},\n  \"install_dir\": {},\n  \"lang\": {},\n"
      "  \"skipped_build\": {}{}\n}}\n",
      config.schema, quoted(config.channel), install_dir, config.lang ? quoted(*config.lang) : "null",
      config.skipped_build ? std::to_string(*config.skipped_build) : "null",
      config.rollout_draw ? fmt::format(",\n  \"rollout_draw\": {}", *config.rollout_draw) : "");
}

Result<void> save_config(const std::filesystem::path& path, const Config& config) {
  // A failed serialisation returns before the file is touched.
  UPD_TRY_ASSIGN(std::string text, serialize_config(config));
  return format::write_atomic(path, text);
}

}  // namespace upd::engine
