#include "format/windows_names.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

namespace upd::format {
namespace {

// The upper case of a code point as Windows' own case table gives it for the
// scripts release trees use: Latin (with Latin-1, Extended-A and Extended
// Additional), Greek, Cyrillic, Armenian, Roman numerals, circled and fullwidth
// letters. Code points outside these ranges are their own upper case.
std::uint32_t windows_upcase(std::uint32_t c) {
  // Ranges where the lower-case letter is the upper-case one plus an offset.
  struct Shift {
    std::uint32_t first, last;
    std::uint32_t offset;
  };
  static constexpr Shift kShifts[] = {
      {0x0061, 0x007A, 0x20},  {0x00E0, 0x00F6, 0x20},  {0x00F8, 0x00FE, 0x20},  {0x03B1, 0x03C1, 0x20},
      {0x03C3, 0x03CB, 0x20},  {0x03AD, 0x03AF, 0x25},  {0x03CD, 0x03CE, 0x3F},  {0x0430, 0x044F, 0x20},
      {0x0450, 0x045F, 0x50},  {0x0561, 0x0586, 0x30},  {0x2170, 0x217F, 0x10},  {0x24D0, 0x24E9, 0x1A},
      {0xFF41, 0xFF5A, 0x20},
  };
  for (const Shift& shift : kShifts)
    if (c >= shift.first && c <= shift.last) return c - shift.offset;
  // Ranges of pairs: the upper-case letter first (at an even or odd code point), the
  // lower-case one right after it.
  struct Pairs {
    std::uint32_t first, last;
    bool upper_even;
  };
  static constexpr Pairs kPairs[] = {
      {0x0100, 0x012F, true},  {0x0132, 0x0137, true},  {0x0139, 0x0148, false}, {0x014A, 0x0177, true},
      {0x0179, 0x017E, false}, {0x01DE, 0x01EF, true},  {0x01F8, 0x021F, true},  {0x0222, 0x0233, true},
      {0x03D8, 0x03EF, true},  {0x0460, 0x0481, true},  {0x048A, 0x04BF, true},  {0x04C1, 0x04CE, false},
      {0x04D0, 0x052F, true},  {0x1E00, 0x1E95, true},  {0x1EA0, 0x1EFF, true},
  };
  for (const Pairs& pairs : kPairs)
    if (c >= pairs.first && c <= pairs.last && (c % 2 == 0) != pairs.upper_even) return c - 1;
  switch (c) {
    case 0x00FF: return 0x0178;  // ÿ
    case 0x03C2: return 0x03A3;  // final sigma
    case 0x03AC: return 0x0386;
    case 0x03CC: return 0x038C;
    case 0x04CF: return 0x04C0;
    default: return c;
  }
}

// The name as Windows compares it: each code point upper-cased by its table. Bytes
// that are not UTF-8 (validate_rel_path refuses them anyway) stay as they are.
std::string folded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
      out.push_back(text[i++]);
      continue;
    }
    std::uint32_t c = length == 1 ? byte : byte & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    c = windows_upcase(c);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    i += length;
  }
  return out;
}

bool is_reserved_device(std::string_view segment) {
  // The device name is what comes before the first dot, with trailing spaces
  // dropped: "nul", "NUL.txt", "nul .tar.gz" all open the device.
  std::string_view stem = segment.substr(0, segment.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  const std::string name = folded(stem);
  static constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  if (std::find(kPlain.begin(), kPlain.end(), name) != kPlain.end()) return true;
  if (name.size() < 4 || !(name.starts_with("COM") || name.starts_with("LPT"))) return false;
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
  // Folded folder path -> the path that named it first and how it spelled the folder.
  std::unordered_map<std::string, std::pair<std::string_view, std::string_view>> spellings;
  for (const std::string& path : paths) {
    const std::string key = folded(path);
    // One folder spelled two ways ("sub/a" beside "Sub/b") is one folder on Windows,
    // under whichever spelling came first.
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      const std::string_view spelling = std::string_view(path).substr(0, slash);
      const auto [it, added] = spellings.emplace(folded(spelling), std::pair{std::string_view(path), spelling});
      if (!added && it->second.second != spelling)
        return fail(fmt::format("'{}' and '{}' are one name on Windows (letter case)", it->second.first, path));
    }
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
