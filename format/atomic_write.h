// Whole-file replacement that readers never see half-written.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace upd::format {

// Replaces the file at `path` with exactly `bytes`:
//   1. creates the parent directory and its parents ("create dir {}: {}");
//   2. writes "<path>.tmp" and flushes it to disk ("write {}: {}");
//   3. renames it over `path` ("rename {} -> {}: {}"; the .tmp file stays behind)
//      and flushes the directory, so a power loss leaves the old or the new file.
// Not safe for two concurrent writers of one path: they share the temporary name.
[[nodiscard]] Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes);

// write_atomic in two steps, for a file whose new content may take its name only once
// other changes are durable: stage_atomic does steps 1 and 2, the temporary file being
// one file of a flush batch (platform/files.h) that the caller ends instead of being
// flushed on its own; commit_atomic does step 3 after the batch has ended.
[[nodiscard]] Result<void> stage_atomic(const std::filesystem::path& path, std::string_view bytes);
[[nodiscard]] Result<void> commit_atomic(const std::filesystem::path& path);

}  // namespace upd::format
