// Rollout controls on a published channel: take a build out, roll back, promote a
// tested build to another channel, and re-sign a channel with a new key. Each one
// locks the node folder, reads and checks everything first, and writes manifests
// before the feed that names them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "format/records.h"
#include "platform/result.h"
#include "publisher/signing_key.h"

namespace upd::publisher {

struct ChannelTarget {
  SigningKey signing_key;
  std::filesystem::path root;
  std::string channel;
  std::string platform = "win32-x64";
  // The rewritten feed's expiry, stored as the channel's setting; without it the
  // stored setting holds (none when there is none).
  std::optional<std::uint32_t> expires_in_days;
  bool clear_critical = false;  // drop the feed's critical_since (a mistaken --critical)
  bool new_channel = false;     // promote: allow a target channel other than the known ones
};

// Takes build `build` out of the channel's feed. When it is the latest, the newest
// remaining build whose manifest is on the node becomes the latest again (or the
// feed names none). Its manifest stays on the node for installations in the middle
// of an update, and its number stays bound to its content; prune removes it.
// Errors: "build {} is not in the feed of {}", the key check, read errors.
// Returns the build that is now the latest, if any.
[[nodiscard]] Result<std::optional<std::uint64_t>> yank_build(const ChannelTarget& target, std::uint64_t build);

// Publishes build `to`'s content again as `new_build` (default: one above the
// latest and every build number the node holds a manifest of, yanked ones included): its
// manifest is rewritten with the new number, made now, and signed; no tree is read.
// Installations on any build below `new_build` update to it as to any release.
// Errors: "build {} is not newer than the latest build {} of {}", read errors of
// build `to`'s manifest, the key check.
// What a rollback or a promotion may give the build it publishes: the version shown
// to users and release notes (written as "notes-<build>.json" and named by the feed).
struct BuildText {
  std::optional<std::string> version;
  std::optional<format::ReleaseNotes> notes;
};

struct RollbackOptions {
  std::uint64_t to = 0;
  std::optional<std::uint64_t> new_build;
  bool critical = false;
  BuildText text = {};
};
[[nodiscard]] Result<std::uint64_t> roll_back(const ChannelTarget& target, const RollbackOptions& options);

// Publishes build `build` of channel `from` in channel `target.channel` with the
// same files and chunks: the manifest is copied with its `channel` field rewritten
// for the target and signed again; its notes are copied. Errors: "build {} is not
// in the feed of {}", "build {} is not newer than the latest build {} of {}" (the
// same content already latest is a no-op), the build-content and key checks.
[[nodiscard]] Result<void> promote_build(const ChannelTarget& target, const std::string& from, std::uint64_t build,
                                         bool critical, const BuildText& text = {});

// Sets the staged rollout of the channel's latest build: the share of installations
// (0 to 100 percent) offered it; 100 removes the field, so every installation is
// offered the build. Updaters that know the field offer the build only when the
// installation's own rollout number falls below the share (critical updates and
// fresh installs always); older updaters ignore it and offer it to everybody.
// Errors: "{channel} has no latest build to roll out", "--percent: ... (0 to 100)",
// the key checks. Returns the latest build.
[[nodiscard]] Result<std::uint64_t> set_rollout(const ChannelTarget& target, std::uint32_t percent);

// Signs every feed, manifest, release-notes document and build record of the channel
// (every platform) with `target.signing_key`, after checking that each one still
// reads as its record. Documents keep their bytes except the feeds, whose expiry is
// renewed from `expires_in_days` or the channel's setting (a cron job re-signs with
// no option). Returns the number of documents signed. Error: "{channel} has no feed".
[[nodiscard]] Result<std::size_t> resign_channel(const ChannelTarget& target);

}  // namespace upd::publisher
