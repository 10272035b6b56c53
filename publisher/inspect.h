// Looking at a node folder as a whole: what it offers, whether every document and
// chunk in it is sound, and removing what no kept build needs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "format/json_writer.h"
#include "format/records.h"
#include "platform/result.h"
#include "publisher/signing_key.h"

namespace upd::publisher {

// What list shows of one channel and platform.
enum class Expiry { None, WithinADay, Expired };
struct ChannelListing {
  std::string channel;
  std::string platform;
  std::optional<format::FeedLatest> latest;
  std::optional<std::uint64_t> critical_since;
  std::optional<std::string> expires;
  Expiry expiry = Expiry::None;  // of a feed that has an expiry, as of now
  std::vector<std::uint64_t> history;
  std::vector<std::uint64_t> yanked;
  std::string updater;
};

// Every channel and platform of the node, sorted. Errors: those of read_feed and
// read_build_record.
[[nodiscard]] Result<std::vector<ChannelListing>> list_channels(const std::filesystem::path& root);

// The listing as list prints it (below), "no channels" for none.
std::string listing_text(const std::vector<ChannelListing>& listings);

// The members of one listing's JSON object (list --json, see DEPLOY.md):
//   "channel", "platform", "latest" ({"build", "version", "date", "critical",
//   "rollout_percent"} or null; rollout_percent 100 without a staged rollout),
//   "critical_since" (or null), "expires" (or null), "expired", "expires_within_a_day",
//   "history" and "yanked" (build numbers), "updater".
void write_listing_json(format::JsonWriter& writer, const ChannelListing& listing);

// One line per channel and platform:
//   "{channel} {platform}: latest {build} ({version}){ critical}{, rolling out to P%}{, critical since N}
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
[[nodiscard]] Result<PruneSummary> prune_node(const std::filesystem::path& root, const SigningKey& signer,
                                              std::uint64_t keep);

}  // namespace upd::publisher
