// The node folder as the release tool keeps it, and what every command that changes
// it shares:
//
//   <root>/chunks/<2 hex>/<hash>.zst                       chunks, content-addressed
//   <root>/patches/...                                     binary patches, content-addressed
//   <root>/<channel>/manifest-<build>-<platform>.json(.sig)
//   <root>/<channel>/notes-<build>.json(.sig)
//   <root>/<channel>/feed-<platform>.json(.sig)
//   <root>/audit-log.txt                                   one signed line per change (audit_log.h)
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
#include "publisher/signing_key.h"

namespace upd::publisher {

std::string feed_name(std::string_view platform);
std::string manifest_name(std::uint64_t build, std::string_view platform);
std::string notes_name(std::uint64_t build);

// Channel and platform become folder and file names: each must be one plain name
// (letters, digits, '-', '_', '.'; not "." or ".."). Errors: "--{option} must not be
// empty", "--{option} '{}' is not a plain name (...)".
[[nodiscard]] Result<void> check_plain_name(std::string_view option, std::string_view name);

// The channels a node has unless told otherwise.
inline constexpr std::string_view kKnownChannels[] = {"stable", "beta", "nightly", "test"};

// Refuses a channel name that is likely a mistake, before a command creates the
// channel: "--{option} '{}' is a folder of the node, not a channel" (chunks, patches:
// always), and, unless `allow_new` or the node already has the channel, "--{option}
// '{}' is not one of stable, beta, nightly, test{ (did you mean X?)}; to make another
// channel on purpose, add --new-channel".
[[nodiscard]] Result<void> check_channel_name(const std::filesystem::path& root, std::string_view option,
                                              std::string_view channel, bool allow_new);

// Writes the file (atomically) unless it already holds exactly these bytes.
[[nodiscard]] Result<void> write_if_changed(const std::filesystem::path& path, std::string_view bytes);
// Writes a document and its ".sig" signature file unless both are unchanged: the
// signature first under a name of its own ("<path>.sig.new", then "<path>.new"), both
// flushed, then renamed into place back to back. Error: "write {path}: {detail}"
// (the new files are removed).
[[nodiscard]] Result<void> write_signed(const std::filesystem::path& path, std::string_view document,
                                        const SigningKey& signer);

// Puts the latest build's entry (its notes included) at the front of the history, so
// that an updater that shows the history shows the build it offers. No-op without a
// latest build.
void lead_history_with_latest(format::Feed& feed);

// Signs and writes the feed of `feed.channel` and `feed.platform` (write_signed),
// its history led by the latest build. Every command that rewrites a feed goes
// through here.
[[nodiscard]] Result<void> write_feed(const std::filesystem::path& root, format::Feed& feed,
                                      const SigningKey& signer);

// Locks the node folder, creating it when missing; prints a line to standard error
// when it has to wait for another command.
[[nodiscard]] Result<platform::FolderLock> lock_node(const std::filesystem::path& root);

// The public keys the node's documents are signed with, kept in the node as
// "<root>/trusted-keys.txt" (one 64-hex key per line, '#' comments, as the updater's
// built-in list). Empty when the node has none yet.
std::vector<std::string> node_keys(const std::filesystem::path& root);

// Refuses to sign with a key the node does not trust, unless `allow_other_key`:
// "--key {public key} is not one of the node's keys ({root}/trusted-keys.txt); to sign
// with another key on purpose, add --rotate-key (see DEPLOY.md)". A node without the
// list trusts the key that signed all of its feeds.
[[nodiscard]] Result<void> check_node_key(const std::filesystem::path& root, const SigningKey& signer,
                                          bool allow_other_key);
// Adds the key's public key to the node's list (a no-op when it is there).
[[nodiscard]] Result<void> trust_node_key(const std::filesystem::path& root, const SigningKey& signer);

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

// Refuses to sign a channel whose current feed does not verify with `signer`'s
// public key: "{channel}/feed-{platform}.json is signed with another key than
// --key{hint}". Succeeds when there is no feed yet or `allow_other_key` is set.
[[nodiscard]] Result<void> check_feed_key(const std::filesystem::path& root, std::string_view channel,
                                          std::string_view platform, const SigningKey& signer,
                                          bool allow_other_key, std::string_view hint);

// Whether two manifests describe the same build content: prefix, platform, runtime
// version and every file (path, size, hash, mode, chunk cuts). The version shown to
// users (a promotion may change it), the time the manifest was made, its channel and
// the compressed chunk sizes do not count.
bool same_content(const format::Manifest& a, const format::Manifest& b);

// The channels of the node: the folders below `root` that hold a feed for some
// platform, sorted.
std::vector<std::string> channels_of(const std::filesystem::path& root);

// Refuses `manifest` when any channel of the node holds (or its build record
// remembers) the same build and platform with other content: "build {} of {} was
// published in {} with other content; a build number names one content for ever:
// publish it under a new build number"; or when a channel yanked that number: "build
// {} of {} was yanked from {}; a yanked build number is never used again: ...".
[[nodiscard]] Result<void> check_build_content(const std::filesystem::path& root, const format::Manifest& manifest);

// The highest build number for `platform` that any channel of the node has used: its
// manifests and its build records (yanked and pruned builds included), or 0.
std::uint64_t highest_build(const std::filesystem::path& root, std::string_view platform);

// Compressed bytes of the manifest's distinct chunks: what a fresh install downloads.
std::uint64_t fresh_download(const format::Manifest& manifest);

// Makes the manifest the feed's latest build: the history starts with its entry
// (an older entry of this build leaves), the previous latest stays listed, and the
// manifest hash pins `manifest_text`. A critical build raises `critical_since` to
// itself.
void set_latest(format::Feed& feed, const format::Manifest& manifest, std::string_view manifest_text,
                std::optional<std::string> notes, bool critical);

// The feed's rollout_percent for a share of installations: nothing for 100 (every
// installation, as without the field).
std::optional<std::uint32_t> rollout_field(std::uint32_t percent);

// The expiry setting of a channel: how many days its feeds stay valid after each
// rewrite, kept in "<root>/<channel>/settings.json" ({"expires_in_days": N}), so that
// every command that rewrites the feed keeps it. Nothing when the channel has none.
// Error: "read {path}: {detail}".
[[nodiscard]] Result<std::optional<std::uint32_t>> stored_expiry(const std::filesystem::path& root,
                                                                 std::string_view channel);
// Sets `feed.expires` for a rewrite of the channel's feed: `days` when given (and
// stores it as the channel's setting), else the stored setting, else no expiry.
[[nodiscard]] Result<void> apply_expiry(const std::filesystem::path& root, std::string_view channel,
                                        format::Feed& feed, std::optional<std::uint32_t> days);

// The version behind the updater marker of the build's quolatalk-updater.exe, rebuilt
// from the node's chunks; nothing when the build has no updater. Errors: the chunk
// store's, "{file}: content differs from its manifest", the marker's.
[[nodiscard]] Result<std::optional<std::string>> updater_version_in(const std::filesystem::path& root,
                                                                    const format::Manifest& manifest);

// The feed's updater version once `manifest`'s build is the latest: the version its
// quolatalk-updater.exe carries; the feed's own when the build has none.
[[nodiscard]] Result<void> take_updater_version(const std::filesystem::path& root, format::Feed& feed,
                                                const format::Manifest& manifest);

// Seconds since 1970 now, and the expiry text `days` from now.
std::int64_t now_seconds();
std::string expiry_in_days(std::uint32_t days);

}  // namespace upd::publisher
