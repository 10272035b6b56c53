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

struct FileNameLess {
  bool operator()(const std::string& a, const std::string& b) const { return compare_file_names(a, b) < 0; }
};

}  // namespace upd::platform
