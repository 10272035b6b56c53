#include "format/version.h"

#include <algorithm>
#include <charconv>

namespace upd::format {

std::string_view trim_space(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::optional<Version> parse_version(std::string_view text) {
  text = trim_space(text);
  Version version{};
  for (std::size_t part = 0; part < version.size(); ++part) {
    const auto dot = text.find('.');
    const bool last = part + 1 == version.size();
    if (last != (dot == std::string_view::npos)) return std::nullopt;  // two or four parts
    const std::string_view digits = last ? text : text.substr(0, dot);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), version[part]);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;  // overflow
    if (!last) text.remove_prefix(dot + 1);
  }
  return version;
}

}  // namespace upd::format
