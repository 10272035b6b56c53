// The permanent record of the build numbers a channel has used for one platform:
//
//   <root>/<channel>/builds-<platform>.json (+ .sig), signed like every document:
//   {
//     "schema": 1,
//     "channel": "stable",
//     "platform": "win32-x64",
//     "builds": [ { "build": 1008, "content": "<64 hex>", "yanked": true }, ... ]
//   }
//
// Every build ever published in the channel has an entry (in ascending order), with
// the BLAKE3 of its content (content_id) and whether it was yanked. Prune never
// removes the file, so a number stays bound to its content, and a yanked number
// stays dead, after the build's manifest is gone. The node serves and uploads only
// what clients read, so the record stays with the publisher's node folder.
//
// A node written before the record existed gets one on the first read: every
// manifest in the channel is a published build, and one its feed no longer names was
// yanked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/records.h"
#include "platform/result.h"
#include "publisher/signing_key.h"

namespace upd::publisher {

struct RecordedBuild {
  std::uint64_t build = 0;
  std::string content;  // content_id of its manifest
  bool yanked = false;

  bool operator==(const RecordedBuild&) const = default;
};

struct BuildRecord {
  std::string channel;
  std::string platform;
  std::vector<RecordedBuild> builds;  // ascending build numbers, each once

  const RecordedBuild* find(std::uint64_t build) const;
  // Adds the build (a no-op when it is recorded with this content).
  void add(std::uint64_t build, std::string content);
  void mark_yanked(std::uint64_t build);
  std::uint64_t highest() const;
};

std::string build_record_name(std::string_view platform);

// The BLAKE3 of what names a build's content: the fields same_content compares.
std::string content_id(const format::Manifest& manifest);

// The channel's record for the platform (see above for a node without one).
// Errors: "read build record {path}: {detail}".
[[nodiscard]] Result<BuildRecord> read_build_record(const std::filesystem::path& root, std::string_view channel,
                                                    std::string_view platform);
// Parses a record document. Errors: the JSON reader's, "schema {} (expected 1)".
[[nodiscard]] Result<BuildRecord> parse_build_record(std::string_view document);
[[nodiscard]] Result<std::string> build_record_to_json(const BuildRecord& record);
// Signs and writes the record.
[[nodiscard]] Result<void> write_build_record(const std::filesystem::path& root, const BuildRecord& record,
                                              const SigningKey& signer);

// Adds the build to the channel's record (content from its manifest) and writes the
// record; marks it yanked with `yanked`. Called before the feed that names the change
// is written.
[[nodiscard]] Result<void> record_build(const std::filesystem::path& root, std::string_view channel,
                                        const format::Manifest& manifest, const SigningKey& signer);
[[nodiscard]] Result<void> record_yank(const std::filesystem::path& root, std::string_view channel,
                                       std::string_view platform, std::uint64_t build, const SigningKey& signer);

}  // namespace upd::publisher
