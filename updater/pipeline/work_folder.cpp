#include "updater/pipeline/work_folder.h"

#include <fmt/format.h>

#include "platform/files.h"
#include "updater/base/locations.h"

namespace upd::engine {

namespace fs = std::filesystem;

Result<WorkFolder> take_work_folder(const fs::path& install_dir) {
  const fs::path work = update_work_dir(install_dir);
  // A link at the work folder's name is not a folder to create one in: the lock below
  // refuses it rather than creating anything through it.
  if (platform::entry_kind(work) == platform::EntryKind::Absent)
    UPD_TRY_CONTEXT(platform::create_dirs(work), fmt::format("create dir {}", platform::path_text(work)));
  auto lock = platform::try_lock_own_folder(work, install_dir);
  if (!lock) return fail(fmt::format("work folder refused: {}", lock.error().message), lock.error().os_code);
  if (!*lock) return fail(fmt::format("another update of {} is running", platform::path_text(install_dir)));
  // The folders below, each on the way to something the update writes or removes. A
  // file where one belongs is the update's to clear; a link (or any other kind of
  // entry) leads elsewhere.
  for (const auto& below : {staging_dir(install_dir), staging_tree_dir(install_dir), chunk_store_dir(install_dir),
                            patch_store_dir(install_dir), backup_dir(install_dir), old_dir(install_dir)}) {
    if (platform::entry_kind(below) == platform::EntryKind::Other)
      return fail(fmt::format("work folder refused: {} is not a plain folder", platform::path_text(below)));
  }
  return WorkFolder(std::move(**lock));
}

}  // namespace upd::engine
