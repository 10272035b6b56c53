// The names Windows cannot hold. A release for a Windows platform is installed into
// a Windows folder, where some names that are fine elsewhere fail or, worse, mean
// something else: "CON" or "aux.txt" open a device, a trailing dot or space is
// silently dropped, and names that differ only in letter case name one file. This
// check runs the same everywhere, so a release can be judged on any machine.
#pragma once

#include <string>
#include <vector>

#include "platform/result.h"

namespace upd::format {

// Checks relative paths ('/'-separated, already accepted by validate_rel_path) of
// one installation for names Windows cannot hold, and fails with the first problem
// found, in path order and for each path segment by segment:
//   "'{path}': '{segment}' is a reserved device name on Windows"
//       CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-COM9, LPT0-LPT9 and COM/LPT with a superscript
//       digit 1-3, in any letter case, alone or before an extension, and with
//       spaces before the extension ("nul .txt");
//   "'{path}': '{segment}' ends with a dot or a space, which Windows drops";
//   "'{path}': character {U+XXXX or 'c'} is not allowed in Windows names"
//       control characters 1-31 and < > " | ? *;
//   "'{a}' and '{b}' are one name on Windows (letter case)"
//       two files whose paths are equal with letter case folded as Windows folds it
//       (beyond ASCII: "Ω.txt" and "ω.txt" are one name), a file whose path so
//       folded is a folder of another path, or one folder spelled two ways
//       ("sub/a" beside "Sub/b"), in the order of `paths`.
// Succeeds for an empty list. Does not touch the file system.
[[nodiscard]] Result<void> check_windows_names(const std::vector<std::string>& paths);

}  // namespace upd::format
