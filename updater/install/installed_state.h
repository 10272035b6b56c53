// installed.json: the installed build's manifest, exactly as the build's signed
// manifest describes it, kept in the installation's work directory. It is the
// installation's own description of itself.
#pragma once

#include <filesystem>
#include <optional>

#include "format/records.h"
#include "platform/result.h"

namespace upd::engine {

// The installed manifest, or nothing when the file is absent, unreadable, not a
// manifest, or fails manifest validation: to every caller that means nothing is
// installed (build 0).
std::optional<format::Manifest> read_installed_state(const std::filesystem::path& install_dir);

// Writes the manifest's indented JSON atomically. Errors: "serialize installed.json: {}"
// and those of write_atomic.
[[nodiscard]] Result<void> write_installed_state(const std::filesystem::path& install_dir,
                                                 const format::Manifest& manifest);

// write_installed_state in two steps (format::stage_atomic, commit_atomic): an update
// writes the new record as a file of the flush batch that makes its moves durable, and
// gives it its name once that batch has ended. Errors as write_installed_state's.
[[nodiscard]] Result<void> stage_installed_state(const std::filesystem::path& install_dir,
                                                 const format::Manifest& manifest);
[[nodiscard]] Result<void> commit_installed_state(const std::filesystem::path& install_dir);

}  // namespace upd::engine
