// Finding the programs the release tool runs (rclone, a signing program) the way a
// shell would: a name without a slash is looked for in each folder of PATH in turn.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace upd::publisher {

// `program` itself when it holds a slash; otherwise the first PATH folder's entry of
// that name, or nothing when no folder has one.
std::optional<std::filesystem::path> find_in_path(const std::string& program);

}  // namespace upd::publisher
