// Updater versions as feeds name them and executables report them:
//
//   MAJOR.MINOR.PATCH    three unsigned decimal numbers (64-bit), separated by dots
//
// Surrounding white space (space, tab, CR, LF, VT, FF) is trimmed first, since a
// version read from a program's output ends with a line break. Versions compare
// part by part, most significant first.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace upd::format {

using Version = std::array<std::uint64_t, 3>;

// The version in `text`, or nothing for two or four parts, signs, letters, empty
// parts or a number above 2^64-1.
std::optional<Version> parse_version(std::string_view text);

// `text` without leading and trailing ASCII white space.
std::string_view trim_space(std::string_view text);

}  // namespace upd::format
