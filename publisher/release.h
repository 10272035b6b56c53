// Publishing one build of the application into a node folder:
//
//   <root>/chunks/<2 hex>/<hash>.zst                       every chunk, zstd-compressed, stored once
//   <root>/patches/<2 hex>/<hash>.zst                      binary patches from earlier builds' files
//   <root>/<channel>/manifest-<build>-<platform>.json(.sig)
//   <root>/<channel>/notes-<build>.json(.sig)                with release notes
//   <root>/<channel>/feed-<platform>.json(.sig)              latest build, updater version, history
//
// Files are cut with the same chunker as the updater, so the updater finds the
// chunks it already holds. Everything is written under a temporary name and renamed
// into place (chunks, then manifest and notes, then the feed), so a node serving the
// folder never serves half a document or announces a build whose files are missing.
// A document whose bytes are already on the node is not rewritten: publishing the
// same input again changes nothing.
//
// The manifest names its channel, and the feed's latest entry carries the BLAKE3 of
// the manifest document's bytes, which binds the two together. With
// `expires_in_days` the feed carries an expiry that many days after publishing;
// without it the new feed has none.
//
// Patches: for every file that differs from its version in one of the `patch_builds`
// newest earlier builds of the channel (those whose manifests are in the node
// folder), a zstd patch from that version is made (format/patch_codec.h), decoded
// again to prove it, and kept only when it is clearly smaller (below 80%) than the
// compressed chunks of the file that the earlier version does not hold, and no
// larger than format::kMaxPatchBytes. The earlier version is rebuilt from the
// node's own chunk files.
//
// Work: files are cut, new chunks compressed and patches made on `threads` threads;
// the output is the same whatever the number of threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.h"
#include "publisher/signing_key.h"

namespace upd::publisher {

// Patches from the three newest earlier builds: most installations update from the
// build just before, and one that missed a release or two still gets a patch, while
// the cost of publishing (one patch per changed file and build) and the node's
// storage stay small.
inline constexpr std::uint32_t kDefaultPatchBuilds = 3;

// Patches are made at no more than this level unless a level is asked for: zstd's
// highest levels take about ten times as long for patches a quarter smaller, minutes on
// a large file. A 19 MB script with small edits all through it gave 532 kB in 247 s at
// level 19 and 729 kB in 2.5 s at level 12 (its chunks: about 4 MB); a 2.7 MB one
// 150 kB in 3.9 s and 188 kB in 0.3 s.
inline constexpr int kDefaultMaxPatchLevel = 12;

struct ReleaseOptions {
  SigningKey signing_key;                // signs every document (signing_key.h)
  std::filesystem::path root;            // node folder
  std::string channel;
  std::string platform = "win32-x64";
  std::uint64_t build = 0;
  std::string version;
  std::filesystem::path tree;            // the application's files
  std::string prefix;
  std::string electron;
  std::optional<std::string> created;    // default: kept from an earlier publish of this build, else now
  bool critical = false;
  std::optional<std::string> updater_version;  // default: kept from the current feed
  std::optional<std::filesystem::path> notes;  // release-notes document (summary/notes in en and ru)
  int level = 19;                        // zstd level of new chunk files
  std::optional<int> patch_level;        // of patches; none: level, at most kDefaultMaxPatchLevel
  bool force = false;                    // allow a build that is not newer than the latest
  std::optional<std::uint32_t> expires_in_days;  // the feed expires this many days after publishing
  std::optional<std::uint64_t> critical_since;   // lowest build every installation must reach
  std::optional<std::uint32_t> rollout_percent;  // staged rollout: the share of installations offered it
  bool rotate_key = false;               // allow a key other than the node's and the current feed's
  bool new_channel = false;              // allow a channel name other than the known ones
  bool dry_run = false;                  // check and measure only; write nothing
  // Whether a quolatalk-updater.exe in the tree must carry a version marker that
  // agrees with updater_version (or gives it). The command line always checks;
  // test fixtures that publish stand-in updater files turn it off.
  bool check_updater_in_tree = true;
  std::uint32_t patch_builds = kDefaultPatchBuilds;  // earlier builds to make patches from; 0: none
  unsigned threads = 0;                  // 0: every core
};

struct ReleaseSummary {
  std::size_t files = 0;
  std::size_t chunks = 0;         // distinct chunks of the build
  std::size_t new_chunks = 0;     // chunk files this run wrote
  std::uint64_t install_size = 0;
  std::uint64_t download_size = 0;  // compressed bytes of the build's distinct chunks
  std::string manifest_name;
  std::uint64_t new_chunk_bytes = 0;  // compressed bytes of the chunks new to the node
  // The channel's latest build before this one, and the compressed bytes of this
  // build's chunks that it does not hold (what an installation of it downloads).
  std::optional<std::uint64_t> previous_build;
  std::uint64_t download_from_previous = 0;
  std::string updater_version;  // the version the feed names
  std::size_t patches = 0;          // patches the manifest offers
  std::uint64_t patch_bytes = 0;    // their total size
};

// Publishes the build, holding the node folder's lock throughout (except a dry run,
// which takes no lock and writes nothing). Nothing is written before every input has
// been read and checked; errors: "--channel/--platform must not be empty", "--{} '{}'
// is not a plain name (...)", "--updater-version '{}' is not a version (...)", "read
// tree {}: {}", "read tree {}: bad path '{}': {}", "read tree {}: no quolatalk.exe at
// its top ...", "read tree {}: {windows name problem}" (win32-* platforms), "read tree
// {}: quolatalk-updater.exe ...", "build {} is not newer than the latest build {} of
// {} (use --force)", "build {} of {} was published in {} with other content ...",
// "{channel}/feed-{}.json is signed with another key than --key ...", "read feed {}:
// {}", "notes {}: {}", and those of the format library. Channel and platform must be
// plain names (letters, digits, '-', '_', '.'), the updater version three
// dot-separated decimal numbers.
//
// Republishing a build with the same content changes nothing (the manifest keeps
// its time of making); the same number with other content is refused, `force` or
// not.
[[nodiscard]] Result<ReleaseSummary> publish_release(const ReleaseOptions& options);

}  // namespace upd::publisher
