/*
 * Resolves the product's folders on POSIX from the environment alone. A folder's own variable wins
 * when it is set and not empty. Otherwise the XDG variable is used, then a fixed path under HOME.
 * ProgramFiles falls back to /opt and so always resolves.
 */
#include "platform/known_folders.h"

#include <cstdlib>

namespace upd::platform {
namespace {

std::optional<std::filesystem::path> non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  // An empty value counts as unset here, so APPDATA set to nothing still falls through to the XDG
  // lookup.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> under_home(const char* xdg_var, const char* fallback) {
  if (auto xdg = non_empty_env(xdg_var)) return xdg;
  if (auto home = non_empty_env("HOME")) return *home / fallback;
  return std::nullopt;
}

}  // namespace

Result<std::filesystem::path> known_folder(KnownFolder folder) {
  const char* variable = "APPDATA";
  std::optional<std::filesystem::path> found;
  switch (folder) {
    case KnownFolder::AppData:
      variable = "APPDATA";
      found = non_empty_env(variable);
      if (!found) found = under_home("XDG_CONFIG_HOME", ".config");
      break;
    case KnownFolder::LocalAppData:
      variable = "LOCALAPPDATA";
      found = non_empty_env(variable);
      if (!found) found = under_home("XDG_DATA_HOME", ".local/share");
      break;
    case KnownFolder::ProgramFiles:
      variable = "ProgramFiles";
      found = non_empty_env(variable);
      if (!found) found = std::filesystem::path("/opt");
      break;
  }
  // Only AppData and LocalAppData reach this, when neither variable nor HOME is set; the message
  // names the product's variable, not the XDG one.
  if (!found) return fail(std::string(variable) + " environment variable is not set");
  return *found;
}

std::optional<std::string> get_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::filesystem::path temp_dir() {
  if (auto tmp = non_empty_env("TMPDIR")) return *tmp;
  return "/tmp";
}

}  // namespace upd::platform
