#include "format/atomic_write.h"

#include <fmt/format.h>

#include "platform/files.h"

namespace upd::format {

using platform::path_text;

namespace {

std::filesystem::path temporary_of(const std::filesystem::path& path) {
  std::filesystem::path temp = path;
  temp += ".tmp";
  return temp;
}

Result<void> write_temporary(const std::filesystem::path& path, std::string_view bytes, bool in_batch) {
  const auto parent = path.parent_path();
  if (!parent.empty())
    UPD_TRY_CONTEXT(platform::create_dirs(parent), fmt::format("create dir {}", path_text(parent)));
  const auto temp = temporary_of(path);
  // The data must be on disk before the rename makes it the file's content;
  // otherwise a power loss can leave an empty file under the final name.
  UPD_TRY_CONTEXT(in_batch ? platform::write_file_in_batch(temp, bytes)
                           : platform::write_file(temp, bytes, /*flush_to_disk=*/true),
                  fmt::format("write {}", path_text(temp)));
  return {};
}

}  // namespace

Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes) {
  UPD_TRY(write_temporary(path, bytes, /*in_batch=*/false));
  return commit_atomic(path);
}

Result<void> stage_atomic(const std::filesystem::path& path, std::string_view bytes) {
  return write_temporary(path, bytes, /*in_batch=*/true);
}

Result<void> commit_atomic(const std::filesystem::path& path) {
  const auto temp = temporary_of(path);
  UPD_TRY_CONTEXT(platform::rename_replace(temp, path),
                  fmt::format("rename {} -> {}", path_text(temp), path_text(path)));
  // The rename itself is durable only once the directory is flushed. The file is
  // already complete under its name, so a failure here is not worth failing for.
  (void)platform::sync_directory(path.parent_path());
  return {};
}

}  // namespace upd::format
