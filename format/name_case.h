// How Windows compares the file names it stores: without regard to the case of ASCII
// letters. Two relative paths that fold to the same text name one file there.
#pragma once

#include <string>
#include <string_view>

namespace upd::format {

// `path` with ASCII letters folded to lower case; every other byte unchanged.
std::string fold_ascii_case(std::string_view path);

}  // namespace upd::format
