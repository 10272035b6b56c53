// Reading a file named by outside input without letting the name leave a folder.
//
// POSIX: the path is opened one component at a time with openat(O_NOFOLLOW), so
// neither ".." nor a symbolic link anywhere on the way can lead outside `root`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace upd::platform {

// The components of `relative` ('/'-separated), or nothing when one of them is empty,
// "." or "..", or holds a backslash, a colon or a NUL: names that are another place,
// or a stream, on one of the systems. The same rule holds on every system.
std::optional<std::vector<std::string>> split_confined_path(std::string_view relative);

// The content of the regular file `relative` ('/'-separated) below `root`, or nothing
// when there is no such file: a missing entry, a directory, a link, a device and a
// name that split_confined_path refuses all count as absent. Other
// failures (a read error) are errors.
[[nodiscard]] Result<std::optional<std::string>> read_file_beneath(const std::filesystem::path& root,
                                                                  std::string_view relative);

}  // namespace upd::platform
