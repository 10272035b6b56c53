// Relative paths: how a manifest names a file inside an installation. The updater
// joins these texts to the installation directory and writes there, so a path must
// not be able to reach outside it, nor name a drive or an alternate data stream.
#pragma once

#include <string_view>

#include "platform/result.h"

namespace upd::format {

// Accepts a '/'-separated relative path, or fails with the reason of the first
// broken rule, checked in this order:
//   "empty"             the text is empty
//   "leading '/'"       it starts with '/'
//   "'\' separator"     it holds a '\' anywhere
//   "':' (ADS/drive)"   it holds a ':' anywhere
//   "empty segment"     two '/' in a row, or a trailing '/'
//   "'.'/'..' segment"  a segment that is exactly "." or ".."
// Nothing else is judged: case, other characters, "...", reserved device names,
// trailing dots or spaces and length are all accepted. Callers put the reason into
// their own message.
[[nodiscard]] Result<void> validate_rel_path(std::string_view path);

// The folder inside an installation that holds the updater's own state.
inline constexpr std::string_view kInstallWorkDirName = ".quola-update";

// validate_rel_path, and then the rule for a path a release may install: its first
// segment must not name the work folder, compared without ASCII case (the same folder
// on Windows), or an update would write into its own state. Fails with "work folder
// '.quola-update'".
[[nodiscard]] Result<void> validate_release_path(std::string_view path);

}  // namespace upd::format
