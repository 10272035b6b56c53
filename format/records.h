// The release records that the publisher and the updater exchange: the feed (one
// per channel and platform), the manifest (one per build and platform) and the
// release notes (one per build that has notes). Plain values: owned texts, lists in
// document order, optional fields as std::optional. Parsing and writing live in
// feed.h, manifest.h and release_notes.h.
//
// Fields marked "extension" were added after the first layout: they are optional,
// read from the object form only, and programs that predate them skip them as
// unknown keys, so a document that carries them still reads as before.
//
// Hash texts (`blake3`, `hash`) are carried as written; they are compared as text,
// so an upper-case hash never matches a computed (lower-case) one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace upd::format {

// The only document format number this program reads and writes.
inline constexpr std::uint32_t kRecordSchema = 1;

// One chunk of a file: BLAKE3 of its uncompressed bytes, its place in the file, and
// the length of its compressed chunk file.
struct ChunkRef {
  std::string hash;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t zsize = 0;

  bool operator==(const ChunkRef&) const = default;
};

// A binary patch that turns an earlier version of a file into this one: one zstd
// frame that decodes to the file with the earlier version as its reference prefix
// (patch_codec.h). Served at patch_path(hash) (node_files.h).
struct PatchRef {
  std::string from;  // BLAKE3 of the earlier version of the file
  std::string hash;  // BLAKE3 of the patch file's bytes
  std::uint64_t size = 0;  // length of the patch file in bytes

  bool operator==(const PatchRef&) const = default;
};

struct FileEntry {
  std::string path;  // relative path, '/'-separated (rel_path.h)
  std::uint64_t size = 0;
  std::string blake3;  // hash of the whole file
  std::uint32_t mode = 0;  // carried, not interpreted
  std::vector<ChunkRef> chunks;  // consecutive, in file order
  // Extension: patches from earlier versions of this file, in any order. Absent or
  // null means none; the chunks always describe the whole file, so a program that
  // ignores the patches builds the file from the chunks.
  std::vector<PatchRef> patches;

  bool operator==(const FileEntry&) const = default;
};

struct Manifest {
  std::uint32_t schema = kRecordSchema;
  std::uint64_t build = 0;
  std::string version;
  std::string prefix;
  std::string platform;
  std::string electron;
  std::string created;
  std::vector<FileEntry> files;
  // Extension: the channel the manifest was published for (not empty). The
  // publisher always writes it; a manifest without it names no channel.
  std::optional<std::string> channel;

  bool operator==(const Manifest&) const = default;

  // Checks the invariants the update pipeline relies on, stopping at the first
  // failure, whose message it returns:
  //   "manifest schema {} (expected 1)";
  //   per file in list order: "bad path '{}': {}" (validate_rel_path's reason),
  //   "manifest: duplicate path '{}'" (exact text comparison),
  //   "manifest: '{}': chunk at offset {} while {} expected (gap/overlap)",
  //   "manifest: '{}': chunks sum {} != file size {}".
  // Hash texts, zsize, mode and the text fields are not checked.
  [[nodiscard]] Result<void> validate() const;

  // The manifest as indented JSON: keys in field order, two spaces per level, one
  // member per line, empty lists as [], one line feed at the end; `channel` is
  // written last, and only when set; a file's `patches` follow its chunks, only when
  // there are any. Reading the text
  // back gives an equal manifest. Fails only when a text is not valid UTF-8
  // ("text of '{}' is not valid UTF-8" naming the key).
  [[nodiscard]] Result<std::string> to_json_pretty() const;
};

struct FeedLatest {
  std::uint64_t build = 0;
  std::string version;
  std::string prefix;
  std::string date;
  std::string manifest;  // file name of the build's manifest
  std::optional<std::string> notes;  // file name of the build's release notes
  bool critical = false;
  std::uint64_t install_size = 0;
  std::uint64_t fresh_download_estimate = 0;
  // Extension: BLAKE3 (64 lower-case hex) of the exact bytes of the manifest
  // document named by `manifest`. The publisher always writes it.
  std::optional<std::string> manifest_hash;
  // Extension: a staged rollout of this build to a share of the installations, in
  // percent (0 to 100). An installation is offered the build when its own rollout
  // number falls below the share, a critical update and a fresh install always.
  // Absent: every installation is offered the build.
  std::optional<std::uint32_t> rollout_percent;

  bool operator==(const FeedLatest&) const = default;
};

struct FeedUpdater {
  std::string version;

  bool operator==(const FeedUpdater&) const = default;
};

struct HistoryEntry {
  std::uint64_t build = 0;
  std::string version;
  std::string date;
  std::optional<std::string> notes;  // file name of the release notes below the channel

  bool operator==(const HistoryEntry&) const = default;
};

struct Feed {
  std::uint32_t schema = kRecordSchema;
  std::string channel;
  std::string platform;
  std::optional<FeedLatest> latest;  // absent when nothing is published
  FeedUpdater updater;
  std::vector<HistoryEntry> history;
  // Extension: the UTC time ("YYYY-MM-DDTHH:MM:SSZ", utc_time.h) after which the
  // feed is stale. Absent: the feed does not expire.
  std::optional<std::string> expires;
  // Extension: the lowest build every installation must reach (a positive build
  // number); an installed build below it is behind a critical update, whatever
  // `latest.critical` says. Absent: only `latest.critical` counts.
  std::optional<std::uint64_t> critical_since;

  bool operator==(const Feed&) const = default;
};

struct LangText {
  std::string ru;
  std::string en;

  bool operator==(const LangText&) const = default;
};

struct ReleaseNotes {
  LangText summary;
  LangText notes;

  bool operator==(const ReleaseNotes&) const = default;
};

}  // namespace upd::format
