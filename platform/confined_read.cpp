/*
 * Cuts a '/'-separated path into components for the confined readers, refusing the whole path at
 * its first bad component.
 */
#include "platform/confined_read.h"

namespace upd::platform {

std::optional<std::vector<std::string>> split_confined_path(std::string_view relative) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', start);
    const std::string_view part = relative.substr(start, slash == std::string_view::npos ? slash : slash - start);
    // A leading, trailing or doubled slash gives an empty part, so "/a", "a/" and "a//b" are all
    // refused.
    if (part.empty() || part == "." || part == ".." ||
        part.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos)
      return std::nullopt;
    parts.emplace_back(part);
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

}  // namespace upd::platform
