/*
 * Implements the channel controls declared in controls.h over the node's feed, manifest, notes and
 * build-record files. Each operation validates names, takes the node lock for its whole run, reads
 * the current feed, and checks that the signing key fits the feed and the node before it writes
 * anything. Manifests, notes and build records are written before the feed that names them.
 * rewrite_feed is the shared last step: it trusts the key, applies the expiry and signs the feed.
 * resign_channel instead walks the channel folder and re-signs every document in it, feeds last.
 */
#include "publisher/controls.h"

#include <algorithm>

#include <fmt/format.h>

#include "format/feed.h"
#include "format/manifest.h"
#include "format/release_notes.h"
#include "format/utc_time.h"
#include "platform/files.h"
#include "publisher/build_record.h"
#include "publisher/node.h"

namespace upd::publisher {
namespace {

// Appended to key-check errors, so a user whose key differs is pointed at the resign command.
constexpr std::string_view kResignHint =
    " (re-sign the channel with the new key first: quolatalk-publish resign; see DEPLOY.md)";

// Channel and platform are checked as plain names before they become path parts. A missing feed is
// an error, because yank, rollout, rollback and promote's source all need an existing feed.
Result<format::Feed> existing_feed(const ChannelTarget& t) {
  UPD_TRY(check_plain_name("channel", t.channel));
  UPD_TRY(check_plain_name("platform", t.platform));
  UPD_TRY_ASSIGN(auto feed, read_feed(t.root, t.channel, t.platform));
  if (!feed) return fail(fmt::format("{} has no feed for {}", t.channel, t.platform));
  return std::move(*feed);
}

// Trusts the key, then applies the expiry from the target's days or, without them, the channel's
// setting. Channel and platform are taken from the target so the written feed names where it is
// stored.
Result<void> rewrite_feed(const ChannelTarget& t, format::Feed& feed) {
  UPD_TRY(trust_node_key(t.root, t.signing_key));
  UPD_TRY(apply_expiry(t.root, t.channel, feed, t.expires_in_days));
  feed.channel = t.channel;
  feed.platform = t.platform;
  return write_feed(t.root, feed, t.signing_key);
}

// A build counts as present when it is the latest or appears in the history. For example, latest
// 12 with history {11, 9} makes 12, 11 and 9 present.
bool in_feed(const format::Feed& feed, std::uint64_t build) {
  return (feed.latest && feed.latest->build == build) ||
         std::any_of(feed.history.begin(), feed.history.end(), [&](const auto& h) { return h.build == build; });
}

}  // namespace

Result<std::optional<std::uint64_t>> yank_build(const ChannelTarget& t, std::uint64_t build) {
  UPD_TRY(check_plain_name("channel", t.channel));
  // The lock is held until return, so no other locked command can change the feed between this
  // read and the rewrite.
  UPD_TRY_ASSIGN(auto lock, lock_node(t.root));
  UPD_TRY_ASSIGN(auto feed, existing_feed(t));
  UPD_TRY(check_feed_key(t.root, t.channel, t.platform, t.signing_key, false, kResignHint));
  UPD_TRY(check_node_key(t.root, t.signing_key, false));
  if (!in_feed(feed, build)) return fail(fmt::format("build {} is not in the feed of {}", build, t.channel));
  // Removes every history entry with that number. The latest is handled separately below.
  std::erase_if(feed.history, [&](const auto& h) { return h.build == build; });
  if (t.clear_critical) feed.critical_since.reset();
  if (feed.latest && feed.latest->build == build) {
    feed.latest.reset();
    // The newest remaining build becomes the latest again, from its manifest.
    while (!feed.history.empty()) {
      // The front of the history is taken as the newest remaining build. Its manifest must read,
      // or the entry is dropped and the next one is tried. For example, history {11, 10} with 11's
      // manifest gone makes 10 the latest. A history with no readable manifest leaves the feed
      // without a latest.
      const format::HistoryEntry next = feed.history.front();
      auto stored = read_manifest(t.root, t.channel, next.build, t.platform);
      if (!stored) {  // pruned: it cannot be offered
        feed.history.erase(feed.history.begin());
        continue;
      }
      // The updater goes with the build: an updater the yanked build brought is not
      // offered with an older one.
      UPD_TRY(take_updater_version(t.root, feed, stored->manifest));
      set_latest(feed, stored->manifest, stored->text, next.notes, false);
      break;
    }
  }
  // The yank is recorded in the signed build record before the feed is rewritten, so the number
  // stays marked as used and yanked.
  UPD_TRY(record_yank(t.root, t.channel, t.platform, build, t.signing_key));
  UPD_TRY(rewrite_feed(t, feed));
  // Returns nullopt when the feed is left with no latest build.
  return feed.latest ? std::optional<std::uint64_t>(feed.latest->build) : std::nullopt;
}

Result<std::uint64_t> set_rollout(const ChannelTarget& t, std::uint32_t percent) {
  // The range is checked before the lock is taken, so a bad share fails without touching the node.
  if (percent > format::kMaxRolloutPercent)
    return fail(fmt::format("--percent: invalid share '{}' (0 to 100)", percent));
  UPD_TRY(check_plain_name("channel", t.channel));
  UPD_TRY_ASSIGN(auto lock, lock_node(t.root));
  UPD_TRY_ASSIGN(auto feed, existing_feed(t));
  UPD_TRY(check_feed_key(t.root, t.channel, t.platform, t.signing_key, false, kResignHint));
  UPD_TRY(check_node_key(t.root, t.signing_key, false));
  if (!feed.latest) return fail(fmt::format("{} has no latest build to roll out", t.channel));
  // rollout_field turns the share into the stored field; per the header, 100 removes the field.
  feed.latest->rollout_percent = rollout_field(percent);
  UPD_TRY(rewrite_feed(t, feed));
  return feed.latest->build;
}

Result<std::uint64_t> roll_back(const ChannelTarget& t, const RollbackOptions& r) {
  UPD_TRY(check_plain_name("channel", t.channel));
  UPD_TRY_ASSIGN(auto lock, lock_node(t.root));
  UPD_TRY_ASSIGN(auto feed, existing_feed(t));
  UPD_TRY(check_feed_key(t.root, t.channel, t.platform, t.signing_key, false, kResignHint));
  UPD_TRY(check_node_key(t.root, t.signing_key, false));
  // Reading the source manifest first means a missing build --to fails before any new number is
  // chosen.
  UPD_TRY_ASSIGN(auto source, read_manifest(t.root, t.channel, r.to, t.platform));
  // 0 stands for "no latest", so any positive build passes the first check below.
  const std::uint64_t latest = feed.latest ? feed.latest->build : 0;
  // A yanked build keeps its number, so the default is above every number used.
  const std::uint64_t build = r.new_build.value_or(std::max(latest, highest_build(t.root, t.platform)) + 1);
  // An explicit --build must exceed both the latest and the build rolled back to. For example,
  // latest 12, --to 10 and --build 12 fail the first check.
  if (build <= latest)
    return fail(fmt::format("build {} is not newer than the latest build {} of {}", build, latest, t.channel));
  if (build <= r.to) return fail(fmt::format("build {} is not newer than build {} it rolls back to", build, r.to));
  // The source manifest is reused with its file list. Only the number, channel, creation time and
  // optionally the version change, and check_build_content then checks the content it names
  // against the node.
  format::Manifest manifest = std::move(source.manifest);
  manifest.build = build;
  manifest.channel = t.channel;
  manifest.created = format::utc_timestamp();
  if (r.text.version) manifest.version = *r.text.version;
  UPD_TRY(check_build_content(t.root, manifest));
  UPD_TRY(take_updater_version(t.root, feed, manifest));
  UPD_TRY_ASSIGN(std::string text, manifest.to_json_pretty());
  // The new manifest is signed and written before the notes, the build record and the feed, so the
  // feed never names a missing file.
  UPD_TRY(write_signed(t.root / t.channel / manifest_name(build, t.platform), text, t.signing_key));
  std::optional<std::string> notes;
  if (r.text.notes) {
    notes = notes_name(build);
    UPD_TRY_ASSIGN(std::string notes_text, format::release_notes_to_json(*r.text.notes));
    UPD_TRY(write_signed(t.root / t.channel / *notes, notes_text, t.signing_key));
  }
  UPD_TRY(record_build(t.root, t.channel, manifest, t.signing_key));
  if (t.clear_critical) feed.critical_since.reset();
  // set_latest receives the exact manifest text that was signed, and the critical flag from
  // --critical.
  set_latest(feed, manifest, text, notes, r.critical);
  UPD_TRY(rewrite_feed(t, feed));
  return build;
}

Result<void> promote_build(const ChannelTarget& t, const std::string& from, std::uint64_t build, bool critical,
                           const BuildText& build_text) {
  UPD_TRY(check_plain_name("channel", t.channel));
  UPD_TRY(check_plain_name("from", from));
  // Promoting a channel onto itself is rejected before the lock is taken.
  if (from == t.channel) return fail("--from and --to name the same channel");
  UPD_TRY_ASSIGN(auto lock, lock_node(t.root));
  // new_channel lets the target be a channel the node does not know yet.
  UPD_TRY(check_channel_name(t.root, "to", t.channel, t.new_channel));
  // The source target shares root, key and platform; only the channel differs.
  ChannelTarget source_target = t;
  source_target.channel = from;
  UPD_TRY_ASSIGN(const auto source_feed, existing_feed(source_target));
  if (!in_feed(source_feed, build)) return fail(fmt::format("build {} is not in the feed of {}", build, from));
  UPD_TRY_ASSIGN(auto source, read_manifest(t.root, from, build, t.platform));
  UPD_TRY_ASSIGN(auto target_feed, read_feed(t.root, t.channel, t.platform));
  UPD_TRY(check_feed_key(t.root, t.channel, t.platform, t.signing_key, false, kResignHint));
  UPD_TRY(check_node_key(t.root, t.signing_key, false));
  // A target channel without a feed starts from an empty one.
  format::Feed feed = target_feed.value_or(format::Feed{});
  // Promoting the build that is already latest on the target is allowed, and it rewrites it. Any
  // other build at or below the latest fails: with latest 20, builds 20 and 21 pass but 19 fails.
  const bool republish = feed.latest && feed.latest->build == build;
  if (feed.latest && build <= feed.latest->build && !republish)
    return fail(fmt::format("build {} is not newer than the latest build {} of {}", build, feed.latest->build,
                            t.channel));

  // The notes of the build as the source channel names them.
  std::optional<std::string> notes;
  if (source_feed.latest && source_feed.latest->build == build) notes = source_feed.latest->notes;
  // For the same build, the name in a history entry overrides the one on the latest.
  for (const auto& h : source_feed.history)
    if (h.build == build) notes = h.notes;
  std::optional<std::string> notes_text;
  // Notes given on the command line replace the source's and get the name notes-<build>.
  // Otherwise, the source's notes file is read, parsed as a check, and copied byte for byte under
  // the same name.
  if (build_text.notes) {
    notes = notes_name(build);
    UPD_TRY_ASSIGN(notes_text, format::release_notes_to_json(*build_text.notes));
  } else if (notes) {
    const auto path = t.root / from / *notes;
    auto text = platform::read_file(path);
    if (!text) return fail_with_context(fmt::format("read notes {}", platform::path_text(path)), text.error());
    UPD_TRY(format::parse_release_notes(*text, *notes));
    notes_text = std::move(*text);
  }

  format::Manifest manifest = std::move(source.manifest);
  manifest.channel = t.channel;
  if (build_text.version) manifest.version = *build_text.version;
  UPD_TRY(check_build_content(t.root, manifest));
  // An empty updater version on the target takes the source feed's before take_updater_version is
  // applied for this manifest.
  if (feed.updater.version.empty()) feed.updater.version = source_feed.updater.version;
  UPD_TRY(take_updater_version(t.root, feed, manifest));
  UPD_TRY_ASSIGN(std::string text, manifest.to_json_pretty());
  UPD_TRY(write_signed(t.root / t.channel / manifest_name(build, t.platform), text, t.signing_key));
  if (notes_text) UPD_TRY(write_signed(t.root / t.channel / *notes, *notes_text, t.signing_key));
  feed.channel = t.channel;
  feed.platform = t.platform;
  UPD_TRY(record_build(t.root, t.channel, manifest, t.signing_key));
  if (t.clear_critical) feed.critical_since.reset();
  set_latest(feed, manifest, text, notes, critical);
  return rewrite_feed(t, feed);
}

Result<std::size_t> resign_channel(const ChannelTarget& t) {
  UPD_TRY(check_plain_name("channel", t.channel));
  UPD_TRY_ASSIGN(auto lock, lock_node(t.root));
  const auto dir = t.root / t.channel;
  // Check every document first; sign only when all of them read.
  struct Document {
    std::filesystem::path path;
    std::string text;
    bool feed = false;
  };
  std::vector<Document> documents;
  std::error_code ec;
  // A directory error sets ec and ends the iteration without failing. An unreadable folder
  // therefore ends in the "has no feed" error below.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    // Only regular .json files are considered, so the .sig files beside them are skipped.
    if (!entry.is_regular_file(ec) || !name.ends_with(".json")) continue;
    UPD_TRY_ASSIGN(std::string text, platform::read_file(entry.path()));
    const auto context = fmt::format("read {}", platform::path_text(entry.path()));
    // The file is classified by prefix and must parse as its kind; any failure aborts before
    // anything is signed. A .json with another prefix is ignored and not re-signed.
    if (name.starts_with("feed-")) {
      UPD_TRY_CONTEXT(format::feed_from_json(text), context);
      documents.push_back({entry.path(), std::move(text), true});
    } else if (name.starts_with("manifest-")) {
      UPD_TRY_CONTEXT(format::manifest_from_json(text), context);
      documents.push_back({entry.path(), std::move(text), false});
    } else if (name.starts_with("builds-")) {
      UPD_TRY_CONTEXT(parse_build_record(text), context);
      documents.push_back({entry.path(), std::move(text), false});
    } else if (name.starts_with("notes-")) {
      UPD_TRY_CONTEXT(format::parse_release_notes(text, name), context);
      documents.push_back({entry.path(), std::move(text), false});
    }
  }
  if (std::none_of(documents.begin(), documents.end(), [](const auto& d) { return d.feed; }))
    return fail(fmt::format("{} has no feed", t.channel));
  // The new key joins the node's keys (this is the deliberate change of key).
  UPD_TRY(trust_node_key(t.root, t.signing_key));
  // Manifests and notes first, feeds last, as in a release.
  std::stable_partition(documents.begin(), documents.end(), [](const auto& d) { return !d.feed; });
  for (auto& d : documents) {
    if (d.feed) {
      // Every feed parsed in the first pass, so the result is dereferenced directly.
      auto feed = format::feed_from_json(d.text);
      const auto history = feed->history;
      lead_history_with_latest(*feed);
      const auto expires = feed->expires;
      UPD_TRY(apply_expiry(t.root, t.channel, *feed, t.expires_in_days));
      // The feed text is regenerated only when leading the history or renewing the expiry changed
      // something. Otherwise the original bytes are signed again.
      if (feed->expires != expires || feed->history != history) {
        UPD_TRY_ASSIGN(d.text, format::feed_to_json(*feed));
      }
    }
    UPD_TRY(write_signed(d.path, d.text, t.signing_key));
  }
  // The count covers every signed document: feeds, manifests, build records and notes.
  return documents.size();
}

}  // namespace upd::publisher
