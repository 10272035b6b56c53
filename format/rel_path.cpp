#include "format/rel_path.h"

#include <fmt/format.h>

#include "format/name_case.h"

namespace upd::format {

Result<void> validate_rel_path(std::string_view path) {
  if (path.empty()) return fail("empty");
  if (path.front() == '/') return fail("leading '/'");
  if (path.find('\\') != std::string_view::npos) return fail("'\\' separator");
  if (path.find(':') != std::string_view::npos) return fail("':' (ADS/drive)");
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment.empty()) return fail("empty segment");
    if (segment == "." || segment == "..") return fail("'.'/'..' segment");
    if (slash == std::string_view::npos) return {};
    start = slash + 1;
  }
}

Result<void> validate_release_path(std::string_view path) {
  UPD_TRY(validate_rel_path(path));
  if (fold_ascii_case(path.substr(0, path.find('/'))) == kInstallWorkDirName)
    return fail(fmt::format("work folder '{}'", kInstallWorkDirName));
  return {};
}

}  // namespace upd::format
