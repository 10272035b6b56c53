#include "platform/private_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/system_error.h"

namespace upd::platform {

Result<void> create_fresh_private_dir(const std::filesystem::path& path) {
  struct stat st {};
  // lstat: a link is judged (and removed) as itself, never by what it points to.
  if (::lstat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid()) UPD_TRY(remove_tree(path));
  if (::mkdir(path.c_str(), 0700) != 0) return tl::unexpected(os_error(errno));
  if (::lstat(path.c_str(), &st) != 0) return tl::unexpected(os_error(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return fail("not a private directory of this user");
  return {};
}

}  // namespace upd::platform
