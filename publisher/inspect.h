// Looking at a node folder as a whole: what it offers, whether every document and
// chunk in it is sound, and removing what no kept build needs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace upd::publisher {

// One line per channel and platform:
//   "{channel} {platform}: latest {build} ({version}){ critical}{, critical since N}
//    {, expires T}{ (EXPIRED...| (within a day...)}; history {b1} {b2} ...{; yanked {b} ...};
//    updater {version}"
// and "{channel} {platform}: no latest build" for an emptied feed.
[[nodiscard]] Result<std::string> list_node(const std::filesystem::path& root);

// Checks the whole node: every feed, manifest and notes document has a signature
// that one of `public_keys` verifies and reads as its record; every feed's builds
// have their manifest (matching build, platform, channel and manifest hash) and
// notes; every chunk a manifest names exists, has the signed compressed size and
// decodes to its hash, and every patch exists with its signed size and hash; no feed
// has expired; no feed's critical_since is above its latest build; the feed's updater
// version is the one the latest build's quolatalk-updater.exe carries. Returns the
// problems found, one line each (empty: sound); a feed that expires within a day is
// a warning, added to `warnings` when given.
[[nodiscard]] Result<std::vector<std::string>> verify_node(const std::filesystem::path& root,
                                                           const std::vector<std::string>& public_keys,
                                                           std::vector<std::string>* warnings = nullptr);

struct PruneSummary {
  std::vector<std::string> removed_builds;  // "{channel}/{manifest name}"
  std::size_t removed_notes = 0;
  std::size_t removed_chunks = 0;
  std::size_t removed_patches = 0;
  std::uint64_t removed_bytes = 0;  // of the chunks and patches
};

// Keeps, in every channel and platform, the latest build and the `keep` - 1 newest
// builds of the history (keep >= 1); rewrites and signs each feed whose history
// shrinks, then removes manifests and notes that no kept build names, then chunks
// and patches that no kept manifest of any channel names. Locks the
// node. Errors: "--keep must be at least 1", read errors, the key check.
[[nodiscard]] Result<PruneSummary> prune_node(const std::filesystem::path& root, const std::string& private_key_pem,
                                              std::uint64_t keep);

}  // namespace upd::publisher
