// How the Windows file layer creates a file that a program writes (included only by
// the platform layer's own sources).
//
// A name the updater creates may stand in a folder that someone else can write: what
// stands there is never written through. The old entry is removed (a link or junction
// as itself, never its target), then the file is created with CREATE_NEW and
// FILE_FLAG_OPEN_REPARSE_POINT, so an entry planted at the name in between makes the
// creation fail instead of redirecting it; the opened file is checked to be a plain
// file, not a reparse point.
#pragma once

#include <windows.h>

#include <filesystem>

namespace upd::platform {

// Creates `path` as above with `access` and `share`; INVALID_HANDLE_VALUE with the
// last error set on failure.
HANDLE create_new_file(const std::filesystem::path& path, DWORD access, DWORD share);

// Whether the open handle is a plain file: not a reparse point, not a folder, with no
// other name (hard link). Sets the last error (ERROR_CANT_ACCESS_FILE) when it is not.
bool is_plain_file(HANDLE handle);

}  // namespace upd::platform
