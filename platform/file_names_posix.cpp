/*
 * Compares file names byte by byte, with ASCII letters folded to lower case so that "Readme" and
 * "README" rank equal, and returns -1, 0 or 1.
 */
#include "platform/file_names.h"

#include <algorithm>

namespace upd::platform {
namespace {

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool has_windows_name_rules() { return false; }

int compare_file_names(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(fold(a[i]));
    const auto y = static_cast<unsigned char>(fold(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // When one name begins the other, the shorter ranks first: "ab" before "abc".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace upd::platform
