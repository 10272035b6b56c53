// How the POSIX file layer creates a file that a program writes (included only by the
// platform layer's own sources).
//
// A name the updater creates may stand in a folder that someone else can write (the
// user's own folders, when the updater runs as root for that user): whatever stands
// there is never written through. The old entry is removed (a link as itself, never
// its target), then the file is created exclusively without following a link, so an
// entry planted at the name in between makes the creation fail ("File exists",
// "Too many levels of symbolic links") instead of redirecting it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace upd::platform {

// Opens a new file at `path` with `access` (O_WRONLY or O_RDWR) and `mode`, as above;
// the descriptor closes on exec. A file made in a folder of the invoking user by a
// root process goes to that user (owned_by_folder_owner). Returns the descriptor, or
// -1 with errno set.
int open_new_file(const std::filesystem::path& path, int access, mode_t mode);

// When this process runs as root on behalf of an invoking user (PKEXEC_UID, else
// SUDO_UID; not 0) and `folder` belongs to that user, gives the entry open at `fd`,
// just created in `folder`, to that user and the folder's group: what root makes in
// the user's own folders stays the user's. Nothing otherwise; failures are ignored
// (the entry then stays root's, readable as before).
void give_to_folder_owner(int fd, const std::filesystem::path& folder);

// The invoking user of a root process, as above; nothing when there is none.
std::optional<uid_t> invoking_user();

}  // namespace upd::platform
