// The updater's per-user configuration, config.json in the updater directory.
//
//   {
//     "schema": 1,                 unsigned 32-bit, written as stored, never checked
//     "channel": "stable",         release channel the window works with
//     "install_dir": null,         string or null
//     "lang": null,                "en", "ru" or null
//     "skipped_build": null,       unsigned 64-bit or null
//     "rollout_draw": 4711         optional: this installation's rollout number
//   }
//
// Missing keys take their defaults and unknown keys are skipped. `rollout_draw` is
// written only once drawn; a value that is not a number from 0 to 9999 is taken as
// absent (a new number is drawn) rather than as a damaged file. Read and written
// only by the thread that runs the current operation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.h"

namespace upd::engine {

inline constexpr std::uint32_t kRolloutDraws = 10000;

struct Config {
  std::uint32_t schema = 1;
  std::string channel = "stable";
  std::optional<std::filesystem::path> install_dir;
  std::optional<std::string> lang;
  std::optional<std::uint64_t> skipped_build;
  // The installation's place in staged rollouts: a number from 0 to kRolloutDraws - 1,
  // drawn once (rollout_draw.h).
  std::optional<std::uint32_t> rollout_draw;

  bool operator==(const Config&) const = default;
};

struct LoadedConfig {
  Config config;
  std::optional<std::string> warning;  // set when the file existed but was damaged
};

// Never fails. An absent, unreadable or non-UTF-8 file gives the defaults quietly;
// invalid JSON, a value of the wrong type or a repeated key gives the defaults and
// the warning "config {path} unreadable ({detail}); using defaults".
LoadedConfig load_config(const std::filesystem::path& path);

// The exact text save_config writes.
[[nodiscard]] Result<std::string> serialize_config(const Config& config);

// Writes the whole record atomically (config.json.tmp, then rename). Errors: those
// of write_atomic, and "serialize config: path contains invalid UTF-8 characters".
[[nodiscard]] Result<void> save_config(const std::filesystem::path& path, const Config& config);

}  // namespace upd::engine
