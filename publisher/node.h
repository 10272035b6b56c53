// The node folder as the release tool keeps it, and what every command that changes
// it shares:
//
//   <root>/chunks/<2 hex>/<hash>.zst                       chunks, content-addressed
//   <root>/patches/...                                     binary patches, content-addressed
//   <root>/<channel>/manifest-<build>-<platform>.json(.sig)
//   <root>/<channel>/notes-<build>.json(.sig)
//   <root>/<channel>/feed-<platform>.json(.sig)
//
// Rules every command keeps:
//   - the node folder is locked for the whole command (lock_node), so two commands
//     never interleave;
//   - everything is read and checked before anything is written;
//   - writes go chunks first, then manifests and notes, then the feed, each file
//     renamed into place whole, so a node serving the folder never announces
//     content that is not there yet;
//   - a build number, once published for a platform, names one content in every
//     channel for ever (check_build_content);
//   - a channel keeps the key that signed its feed unless the command says otherwise
//     (check_feed_key).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/records.h"
#include "platform/folder_lock.h"
#include "platform/result.h"

namespace upd::publisher {

std::string feed_name(std::string_view platform);
std::string manifest_name(std::uint64_t build, std::string_view platform);
std::string notes_name(std::uint64_t build);

// Channel and platform become folder and file names: each must be one plain name
// (letters, digits, '-', '_', '.'; not "." or ".."). Errors: "--{option} must not be
// empty", "--{option} '{}' is not a plain name (...)".
[[nodiscard]] Result<void> check_plain_name(std::string_view option, std::string_view name);

// Writes the file (atomically) unless it already holds exactly these bytes.
[[nodiscard]] Result<void> write_if_changed(const std::filesystem::path& path, std::string_view bytes);
// Writes a document and its ".sig" signature file, each only when it changed.
[[nodiscard]] Result<void> write_signed(const std::filesystem::path& path, std::string_view document,
                                        const std::string& key_pem);

// Locks the node folder, creating it when missing; prints a line to standard error
// when it has to wait for another command.
[[nodiscard]] Result<platform::FolderLock> lock_node(const std::filesystem::path& root);

// The channel's feed for the platform, or nothing when the channel has none.
// Error: "read feed {path}: {detail}".
[[nodiscard]] Result<std::optional<format::Feed>> read_feed(const std::filesystem::path& root,
                                                            std::string_view channel, std::string_view platform);

struct StoredManifest {
  std::string text;  // the document's exact bytes
  format::Manifest manifest;
};
// A build's manifest in a channel, parsed and checked (build and platform).
// Errors: "read manifest {path}: {detail}" ("No such file..." when it is missing).
[[nodiscard]] Result<StoredManifest> read_manifest(const std::filesystem::path& root, std::string_view channel,
                                                   std::uint64_t build, std::string_view platform);

// Refuses to sign a channel whose current feed does not verify with `key_pem`'s
// public key: "{channel}/feed-{platform}.json is signed with another key than
// --key{hint}". Succeeds when there is no feed yet or `allow_other_key` is set.
[[nodiscard]] Result<void> check_feed_key(const std::filesystem::path& root, std::string_view channel,
                                          std::string_view platform, const std::string& key_pem,
                                          bool allow_other_key, std::string_view hint);

// Whether two manifests describe the same build content: version, prefix, platform,
// runtime version and every file (path, size, hash, mode, chunk cuts). The time the
// manifest was made, its channel and the compressed chunk sizes do not count.
bool same_content(const format::Manifest& a, const format::Manifest& b);

// The channels of the node: the folders below `root` that hold a feed for some
// platform, sorted.
std::vector<std::string> channels_of(const std::filesystem::path& root);

// Refuses `manifest` when any channel of the node already holds a manifest of the
// same build and platform with other content: "build {} of {} was published in {}
// with other content; a build number names one content for ever: publish it under
// a new build number".
[[nodiscard]] Result<void> check_build_content(const std::filesystem::path& root, const format::Manifest& manifest);

// The highest build number with a manifest for `platform` in any channel of the
// node (yanked builds included), or 0.
std::uint64_t highest_build(const std::filesystem::path& root, std::string_view platform);

// Compressed bytes of the manifest's distinct chunks: what a fresh install downloads.
std::uint64_t fresh_download(const format::Manifest& manifest);

// Makes the manifest the feed's latest build: the previous latest moves to the
// front of the history, an older entry of this build leaves it, and the manifest
// hash pins `manifest_text`. A critical build raises `critical_since` to itself.
void set_latest(format::Feed& feed, const format::Manifest& manifest, std::string_view manifest_text,
                std::optional<std::string> notes, bool critical);

// Seconds since 1970 now, and the expiry text `days` from now.
std::int64_t now_seconds();
std::string expiry_in_days(std::uint32_t days);

}  // namespace upd::publisher
