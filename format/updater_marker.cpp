#include "format/updater_marker.h"


#include <fmt/format.h>

#include "format/version.h"

namespace upd::format {

bool is_updater_version(std::string_view text) {
  return parse_version(text) && trim_space(text).size() == text.size();
}

Result<std::string> find_updater_version(std::string_view bytes) {
  constexpr std::string_view kMarker = UPD_UPDATER_VERSION_MARKER;
  constexpr std::size_t kLongestVersion = 64;
  std::string found;
  for (std::size_t at = bytes.find(kMarker); at != std::string_view::npos; at = bytes.find(kMarker, at + 1)) {
    const std::string_view rest = bytes.substr(at + kMarker.size(), kLongestVersion + 1);
    const std::size_t end = rest.find('\0');
    if (end == std::string_view::npos) continue;
    const std::string_view version = rest.substr(0, end);
    if (!is_updater_version(version)) continue;
    if (!found.empty() && found != version)
      return fail(fmt::format("version markers disagree ({} and {})", found, version));
    found = version;
  }
  if (found.empty()) return fail("no version marker found");
  return found;
}

}  // namespace upd::format
