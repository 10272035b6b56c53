// Lists the regular files of a directory tree under the relative-path form that
// manifests use, so that a tree and a manifest can be compared.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace upd::format {

struct TreeEntry {
  std::string rel;              // path below the walk's base, '/'-separated, UTF-8
  std::filesystem::path full;   // the file on disk

  bool operator==(const TreeEntry&) const = default;
};

// Appends a TreeEntry for every regular file below `dir` to `out`, with `rel`
// relative to `base` (`dir` must be `base` or lie below it). Entries named in
// `skip_names` are ignored, but only directly in `dir`.
//
// Order: directory-listing order, depth first; nothing is sorted. Links are never
// followed: a symbolic link (or junction) anywhere in the tree, and any entry that is
// neither a regular file nor a directory (device, pipe, socket), fails with
// "unsupported entry type: {full path}". A file whose relative path is not valid
// UTF-8 fails with "non-utf8 path {full path}". Listing failures: "read dir {}: {}"
// and "read dir entry in {}: {}" (directory, system error text).
//
// The first failure ends the walk; entries appended before it stay in `out`.
[[nodiscard]] Result<void> walk_tree(const std::filesystem::path& dir, const std::filesystem::path& base,
                                     const std::vector<std::string>& skip_names, std::vector<TreeEntry>& out);

}  // namespace upd::format
