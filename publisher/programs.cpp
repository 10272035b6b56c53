/*
 * Turns a program name into a path the way a shell does, searching the PATH folders from left to
 * right.
 */
#include "publisher/programs.h"

#include <string_view>

#include "platform/files.h"
#include "platform/known_folders.h"

namespace upd::publisher {

std::optional<std::filesystem::path> find_in_path(const std::string& program) {
  if (program.find('/') != std::string::npos) return std::filesystem::path(program);
  auto path = platform::get_env("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = *path;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // Empty entries, such as those from '::' or from a leading or trailing colon, are skipped
    // rather than read as the current folder.
    if (!dir.empty()) {
      const auto candidate = std::filesystem::path(dir) / program;
      if (platform::entry_exists(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace upd::publisher
