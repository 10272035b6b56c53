// How this system matches file names: two relative paths (UTF-8) that compare equal
// here name one file on disk.
//
// Windows: without regard to case, the way the file system itself compares names
// (CompareStringOrdinal with ignore-case, which folds non-ASCII letters too: "É" and
// "é" are one name). POSIX: without regard to the case of ASCII letters only, the
// rule the product's Windows releases were first published under; every other byte
// compares as it is.
#pragma once

#include <string>
#include <string_view>

namespace upd::platform {

// Negative, zero or positive as `a` sorts before, the same as or after `b`. A strict
// weak order, so it can order a std::set of names.
int compare_file_names(std::string_view a, std::string_view b);

// Whether installations on this system follow Windows's name rules: reserved device
// names, trailing dots and spaces dropped, names equal without case (see
// format/windows_names.h). True on Windows only.
bool has_windows_name_rules();

struct FileNameLess {
  bool operator()(const std::string& a, const std::string& b) const { return compare_file_names(a, b) < 0; }
};

}  // namespace upd::platform
