// The folders the product places its files in, and the environment it reads.
//
// Windows: the environment variables APPDATA, LOCALAPPDATA and ProgramFiles.
// POSIX: the same variables when set (tests and portable setups use them);
// otherwise the XDG counterparts: APPDATA -> $XDG_CONFIG_HOME or ~/.config,
// LOCALAPPDATA -> $XDG_DATA_HOME or ~/.local/share, ProgramFiles -> /opt.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.h"

namespace upd::platform {

enum class KnownFolder { AppData, LocalAppData, ProgramFiles };

// The folder, or the error "<VAR> environment variable is not set" when neither
// the variable nor its platform counterpart resolves.
[[nodiscard]] Result<std::filesystem::path> known_folder(KnownFolder folder);

// An environment variable's value; nothing when unset. An empty value counts as set.
std::optional<std::string> get_env(const std::string& name);

// The per-user temporary folder.
std::filesystem::path temp_dir();

}  // namespace upd::platform
