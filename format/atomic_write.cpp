#include "format/atomic_write.h"

#include <fmt/format.h>

#include "platform/files.h"

namespace upd::format {

using platform::path_text;

Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes) {
  const auto parent = path.parent_path();
  if (!parent.empty())
    UPD_TRY_CONTEXT(platform::create_dirs(parent), fmt::format("create dir {}", path_text(parent)));

  std::filesystem::path temp = path;
  temp += ".tmp";
  // The data must be on disk before the rename makes it the file's content;
  // otherwise a power loss can leave an empty file under the final name.
  UPD_TRY_CONTEXT(platform::write_file(temp, bytes, /*flush_to_disk=*/true),
                  fmt::format("write {}", path_text(temp)));
  UPD_TRY_CONTEXT(platform::rename_replace(temp, path),
                  fmt::format("rename {} -> {}", path_text(temp), path_text(path)));
  // The rename itself is durable only once the directory is flushed. The file is
  // already complete under its name, so a failure here is not worth failing for.
  (void)platform::sync_directory(parent);
  return {};
}

}  // namespace upd::format
