// Windows cannot overwrite an image in use, but it can rename it: the running file
// moves aside, out of the installation into the temporary folder when that is on the
// same volume (else beside itself as "<exe>.old"), the new program (written and
// flushed as "<exe>.new") takes its name, and the old file is left for the system's
// clean-up of the temporary folder (or the next replacement, which renames over it).
#include "platform/self_replace.h"

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/system_error.h"
#include "platform/windows_text_win.h"

namespace upd::platform {

Result<void> replace_executable(const std::filesystem::path& target, const std::filesystem::path& new_file) {
  UPD_TRY_ASSIGN(std::string bytes, read_file(new_file).or_else([&](Error e) -> Result<std::string> {
    return fail_with_context(fmt::format("read {}", path_text(new_file)), std::move(e));
  }));
  const std::filesystem::path staged = target.native() + L".new";
  std::filesystem::path aside = temp_dir() / (L"quolatalk-updater-old-" + std::to_wstring(::GetCurrentProcessId()) +
                                              L"-" + std::to_wstring(::GetTickCount64()) + L".exe");
  if (auto written = write_file(staged, bytes, /*flush_to_disk=*/true); !written) {
    (void)remove_file(staged);
    return fail_with_context(fmt::format("write {}", path_text(staged)), written.error());
  }
  if (!rename_replace(target, aside)) {
    aside = target.native() + L".old";
    if (auto moved = rename_replace(target, aside); !moved) {
      (void)remove_file(staged);
      return fail_with_context(fmt::format("rename {} -> {}", path_text(target), path_text(aside)), moved.error());
    }
  }
  if (auto renamed = rename_replace(staged, target); !renamed) {
    (void)rename_replace(aside, target);  // the old program goes back in place
    (void)remove_file(staged);
    return fail_with_context(fmt::format("rename {} -> {}", path_text(staged), path_text(target)),
                             renamed.error());
  }
  (void)remove_file(aside);  // succeeds only when no process runs the old file
  return {};
}

}  // namespace upd::platform
