// Checks the relative-path rules against their meaning: whatever is accepted must be
// non-empty, start with no '/', hold no '\' or ':', and split at '/' into segments
// that are neither empty nor "." nor "..".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "format/rel_path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const bool accepted = upd::format::validate_rel_path(path).has_value();

  bool safe = !path.empty() && path.front() != '/' && path.find('\\') == std::string_view::npos &&
              path.find(':') == std::string_view::npos;
  std::size_t start = 0;
  while (safe) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (segment.empty() || segment == "." || segment == "..") safe = false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (accepted != safe) std::abort();
  return 0;
}
