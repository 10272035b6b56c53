#include "format/name_case.h"

#include <algorithm>

namespace upd::format {

std::string fold_ascii_case(std::string_view path) {
  std::string out(path);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

}  // namespace upd::format
