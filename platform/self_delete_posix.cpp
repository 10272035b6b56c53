/*
 * Deletes the executable at once by handing its path to remove_file.
 */
#include "platform/self_delete.h"

#include "platform/files.h"

namespace upd::platform {

Result<void> delete_executable_after_exit(const std::filesystem::path& executable) {
  return remove_file(executable);
}

}  // namespace upd::platform
