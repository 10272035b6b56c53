#include "format/windows_names.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

namespace upd::format {
namespace {

// Windows compares names with its own upper-case table; for the ASCII letters
// that is plain case folding, and the updater folds the same way.
std::string folded(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_reserved_device(std::string_view segment) {
  // The device name is what comes before the first dot, with trailing spaces
  // dropped: "nul", "NUL.txt", "nul .tar.gz" all open the device.
  std::string_view stem = segment.substr(0, segment.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  const std::string name = folded(stem);
  static constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
  if (std::find(kPlain.begin(), kPlain.end(), name) != kPlain.end()) return true;
  if (name.size() < 4 || !(name.starts_with("com") || name.starts_with("lpt"))) return false;
  const std::string_view digit = std::string_view(name).substr(3);
  if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') return true;
  // Superscript one, two and three (U+00B9, U+00B2, U+00B3) in UTF-8.
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

std::string character_text(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 ? fmt::format("U+{:04X}", byte) : fmt::format("'{}'", c);
}

Result<void> check_segment(std::string_view path, std::string_view segment) {
  for (const char c : segment) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || std::string_view("<>\"|?*").find(c) != std::string_view::npos)
      return fail(fmt::format("'{}': character {} is not allowed in Windows names", path, character_text(c)));
  }
  if (is_reserved_device(segment))
    return fail(fmt::format("'{}': '{}' is a reserved device name on Windows", path, segment));
  if (!segment.empty() && (segment.back() == '.' || segment.back() == ' '))
    return fail(fmt::format("'{}': '{}' ends with a dot or a space, which Windows drops", path, segment));
  return {};
}

}  // namespace

Result<void> check_windows_names(const std::vector<std::string>& paths) {
  // Folded path -> the path that claimed it, for files and for the folders above them.
  std::unordered_map<std::string, std::string_view> files;
  std::unordered_map<std::string, std::string_view> folders;
  for (const std::string& path : paths) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t slash = path.find('/', start);
      const std::string_view segment = std::string_view(path).substr(
          start, slash == std::string::npos ? std::string_view::npos : slash - start);
      UPD_TRY(check_segment(path, segment));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
  }
  for (const std::string& path : paths) {
    const std::string key = folded(path);
    if (auto it = files.find(key); it != files.end())
      return fail(fmt::format("'{}' and '{}' are one name on Windows (letter case)", it->second, path));
    if (auto it = folders.find(key); it != folders.end())
      return fail(fmt::format("'{}' and '{}' are one name on Windows (letter case)", it->second, path));
    for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
      const std::string folder = key.substr(0, slash);
      if (auto it = files.find(folder); it != files.end())
        return fail(fmt::format("'{}' and '{}' are one name on Windows (letter case)", it->second, path));
      folders.emplace(folder, path);
    }
    files.emplace(key, path);
  }
  return {};
}

}  // namespace upd::format
