/*
 * Replaces the executable in three steps that must run in this order. First the new bytes are
 * written and flushed to "<target>.new". Then that copy gets mode 0755, and a rename puts it over
 * the target. Each failing step removes the staged copy before returning its error with the step's
 * context; the last directory sync is best effort and its result is ignored.
 */
#include "platform/self_replace.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/system_error.h"

namespace upd::platform {

Result<void> replace_executable(const std::filesystem::path& target, const std::filesystem::path& new_file) {
  UPD_TRY_ASSIGN(std::string bytes, read_file(new_file).or_else([&](Error e) -> Result<std::string> {
    return fail_with_context(fmt::format("read {}", path_text(new_file)), std::move(e));
  }));
  const std::filesystem::path staged = target.string() + ".new";
  // Whatever fails from here on, no half-made copy stays behind in the installation.
  if (auto written = write_file(staged, bytes, /*flush_to_disk=*/true); !written) {
    (void)remove_file(staged);
    return fail_with_context(fmt::format("write {}", path_text(staged)), written.error());
  }
  // errno is saved before remove_file runs, since that call may change it.
  if (::chmod(staged.c_str(), 0755) != 0) {
    const int code = errno;
    (void)remove_file(staged);
    return fail_os(fmt::format("chmod {}", path_text(staged)), code);
  }
  if (auto renamed = rename_replace(staged, target); !renamed) {
    (void)remove_file(staged);
    return fail_with_context(fmt::format("rename {} -> {}", path_text(staged), path_text(target)),
                             renamed.error());
  }
  (void)sync_directory(target.parent_path());
  return {};
}

}  // namespace upd::platform
