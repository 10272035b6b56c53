/*
 * Read-only inspection of a publishing node, plus pruning. list_channels builds one ChannelListing
 * per channel and platform from the feed and the build record, and listing_text and
 * write_listing_json render it as text or JSON. verify_node collects problems instead of stopping
 * at the first one. It checks signatures, expiry, critical markers, manifests, notes and every
 * chunk and patch the manifests name. prune_node is the only writer: under the node lock it
 * shortens each feed's history, then removes what no kept build names. Platforms are found from
 * feed file names, so a platform exists here only when a feed file names it.
 */
#include "publisher/inspect.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "format/blake3_hash.h"
#include "format/chunk_codec.h"
#include "format/feed.h"
#include "format/json_writer.h"
#include "format/manifest.h"
#include "format/release_notes.h"
#include "format/signature.h"
#include "format/utc_time.h"
#include "platform/files.h"
#include "publisher/build_record.h"
#include "publisher/node.h"

namespace upd::publisher {
namespace {

using platform::path_text;

// The platforms a channel folder holds feeds for.
std::vector<std::string> platforms_of(const std::filesystem::path& channel_dir) {
  // The platform is the text between "feed-" and ".json" (five characters each), so size > 10
  // requires a non-empty platform. For example, feed-win32-x64.json gives win32-x64, and
  // feed-.json is skipped. Directory errors yield fewer or no platforms, and the list is sorted
  // for stable output.
  std::vector<std::string> platforms;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(channel_dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("feed-") && name.ends_with(".json") && name.size() > 10)
      platforms.push_back(name.substr(5, name.size() - 10));
  }
  std::sort(platforms.begin(), platforms.end());
  return platforms;
}

std::filesystem::path chunk_path(const std::filesystem::path& root, const std::string& hash) {
  // Chunks are spread over subfolders named by the first two hash characters, so hash ab12… lives
  // at chunks/ab/ab12….zst.
  return root / "chunks" / hash.substr(0, 2) / (hash + ".zst");
}

}  // namespace

Result<std::vector<ChannelListing>> list_channels(const std::filesystem::path& root) {
  std::vector<ChannelListing> listings;
  for (const auto& channel : channels_of(root)) {
    for (const auto& platform : platforms_of(root / channel)) {
      UPD_TRY_ASSIGN(auto feed, read_feed(root, channel, platform));
      ChannelListing l;
      l.channel = channel;
      l.platform = platform;
      l.latest = feed->latest;
      l.critical_since = feed->critical_since;
      l.expires = feed->expires;
      if (feed->expires) {
        // A timestamp that does not parse counts as expired. Otherwise 3600 seconds left gives
        // WithinADay, 90000 seconds gives neither, and a time already passed gives Expired.
        const auto at = format::parse_utc_timestamp(*feed->expires);
        if (!at || *at <= now_seconds())
          l.expiry = Expiry::Expired;
        else if (*at - now_seconds() <= 86400)
          l.expiry = Expiry::WithinADay;
      }
      for (const auto& h : feed->history) l.history.push_back(h.build);
      // Yanked builds come from the build record, because the feed no longer lists them.
      UPD_TRY_ASSIGN(const auto record, read_build_record(root, channel, platform));
      for (const auto& b : record.builds)
        if (b.yanked) l.yanked.push_back(b.build);
      l.updater = feed->updater.version;
      listings.push_back(std::move(l));
    }
  }
  return listings;
}

// Produces one line per channel and platform, or "no channels" when the listing is empty.
std::string listing_text(const std::vector<ChannelListing>& listings) {
  std::string out;
  for (const auto& l : listings) {
    out += fmt::format("{} {}: ", l.channel, l.platform);
    if (l.latest)
      out += fmt::format("latest {} ({}){}", l.latest->build, l.latest->version, l.latest->critical ? " critical" : "");
    else
      out += "no latest build";
    // The rollout part appears only when the field is set; its absence means every installation is
    // offered the build.
    if (l.latest && l.latest->rollout_percent) out += fmt::format(", rolling out to {}%", *l.latest->rollout_percent);
    if (l.critical_since) out += fmt::format(", critical since {}", *l.critical_since);
    if (l.expires) {
      out += fmt::format(", expires {}", *l.expires);
      if (l.expiry == Expiry::Expired)
        out += " (EXPIRED: clients refuse this feed; re-sign it)";
      else if (l.expiry == Expiry::WithinADay)
        out += " (within a day: re-sign it)";
    }
    out += fmt::format("; history {}", l.history.empty() ? "none" : fmt::format("{}", fmt::join(l.history, " ")));
    if (!l.yanked.empty()) out += fmt::format("; yanked {}", fmt::join(l.yanked, " "));
    out += fmt::format("; updater {}\n", l.updater);
  }
  if (out.empty()) out = "no channels\n";
  return out;
}

// Writes the keys into an object the caller has already opened and will close, as run_list does.
void write_listing_json(format::JsonWriter& w, const ChannelListing& l) {
  w.key("channel");
  w.text(l.channel);
  w.key("platform");
  w.text(l.platform);
  w.key("latest");
  if (l.latest) {
    w.begin_object();
    w.key("build");
    w.number(l.latest->build);
    w.key("version");
    w.text(l.latest->version);
    w.key("date");
    w.text(l.latest->date);
    w.key("critical");
    w.boolean(l.latest->critical);
    w.key("rollout_percent");
    // A missing rollout share is written as 100, so JSON readers always get a number.
    w.number(l.latest->rollout_percent.value_or(100));
    w.end_object();
  } else {
    w.null();
  }
  w.key("critical_since");
  w.number_or_null(l.critical_since);
  w.key("expires");
  w.text_or_null(l.expires);
  w.key("expired");
  w.boolean(l.expiry == Expiry::Expired);
  w.key("expires_within_a_day");
  w.boolean(l.expiry == Expiry::WithinADay);
  w.key("history");
  w.begin_array();
  for (const auto build : l.history) w.number(build);
  w.end_array();
  w.key("yanked");
  w.begin_array();
  for (const auto build : l.yanked) w.number(build);
  w.end_array();
  w.key("updater");
  w.text(l.updater);
}

Result<std::string> list_node(const std::filesystem::path& root) {
  UPD_TRY_ASSIGN(const auto listings, list_channels(root));
  return listing_text(listings);
}

// Returns the list of problems. warnings may be null, in which case near-expiry notices are
// dropped.
Result<std::vector<std::string>> verify_node(const std::filesystem::path& root,
                                             const std::vector<std::string>& keys, std::vector<std::string>* warnings) {
  std::vector<std::string> problems;
  // emplace keeps the first size seen, so when two manifests name one hash, the first one's size
  // is checked.
  std::map<std::string, std::uint64_t> chunks;   // hash -> signed compressed size
  std::map<std::string, std::uint64_t> patches;  // hash -> signed size
  // A document's bytes when its signature verifies; a problem otherwise.
  const auto signed_text = [&](const std::filesystem::path& path) -> std::optional<std::string> {
    auto text = platform::read_file(path);
    if (!text) {
      problems.push_back(fmt::format("{}: {}", path_text(path), text.error().message));
      return std::nullopt;
    }
    auto signature = platform::read_file(path.string() + ".sig");
    if (!signature || !format::verify_signature(keys, *text, *signature)) {
      problems.push_back(fmt::format("{}: signature missing or not made by a given key", path_text(path)));
      return std::nullopt;
    }
    return std::move(*text);
  };
  const auto channels = channels_of(root);
  if (channels.empty()) problems.push_back(fmt::format("{}: no channels", path_text(root)));
  for (const auto& channel : channels) {
    for (const auto& platform : platforms_of(root / channel)) {
      const auto feed_path = root / channel / feed_name(platform);
      auto feed_text = signed_text(feed_path);
      // An unreadable or unsigned feed is already recorded, and its manifests are not checked.
      if (!feed_text) continue;
      auto feed = format::parse_feed(*feed_text, feed_name(platform), channel, platform);
      if (!feed) {
        problems.push_back(fmt::format("{}: {}", path_text(feed_path), feed.error().message));
        continue;
      }
      // A feed past its expiry freezes every client on it; one close to it soon will.
      if (feed->expires) {
        const auto at = format::parse_utc_timestamp(*feed->expires);
        if (!at || *at <= now_seconds())
          problems.push_back(fmt::format("{}: expired at {}; re-sign it (quolatalk-publish resign)",
                                         path_text(feed_path), *feed->expires));
        else if (*at - now_seconds() <= 86400 && warnings != nullptr)
          warnings->push_back(fmt::format("{}: expires at {}, within a day; re-sign it (quolatalk-publish resign)",
                                          path_text(feed_path), *feed->expires));
      }
      const std::uint64_t latest_build = feed->latest ? feed->latest->build : 0;
      // With no latest build, latest_build is 0. Any critical_since, say 5, is then flagged.
      if (feed->critical_since && *feed->critical_since > latest_build)
        problems.push_back(fmt::format("{}: critical_since {} is above the latest build {}; every installation is told "
                                       "its update is critical (lower it with --clear-critical)",
                                       path_text(feed_path), *feed->critical_since, latest_build));
      // The map deduplicates builds and orders them ascending. For the same build, the notes name
      // from the history overrides the latest's.
      std::map<std::uint64_t, std::optional<std::string>> notes_of;
      if (feed->latest) notes_of[feed->latest->build] = feed->latest->notes;
      for (const auto& h : feed->history) notes_of[h.build] = h.notes;
      for (const auto& [build, notes] : notes_of) {
        const auto path = root / channel / manifest_name(build, platform);
        auto text = signed_text(path);
        if (!text) continue;
        auto manifest = format::parse_manifest(*text, manifest_name(build, platform), build, platform);
        if (!manifest) {
          problems.push_back(fmt::format("{}: {}", path_text(path), manifest.error().message));
          continue;
        }
        if (manifest->channel && *manifest->channel != channel)
          problems.push_back(fmt::format("{}: names channel '{}'", path_text(path), *manifest->channel));
        // Only the latest build's manifest is compared with a hash, and only when the feed carries
        // manifest_hash.
        if (feed->latest && feed->latest->build == build && feed->latest->manifest_hash &&
            *feed->latest->manifest_hash != format::blake3_hex(*text))
          problems.push_back(fmt::format("{}: does not match the feed's manifest_hash", path_text(path)));
        for (const auto& file : manifest->files) {
          for (const auto& chunk : file.chunks) chunks.emplace(chunk.hash, chunk.zsize);
          for (const auto& patch : file.patches) patches.emplace(patch.hash, patch.size);
        }
        // The updater the feed offers is the one the latest build carries.
        if (build == latest_build) {
          // The inner optional is empty when the build carries no updater, and then no comparison
          // is made.
          auto version = updater_version_in(root, *manifest);
          if (!version)
            problems.push_back(fmt::format("{}: quolatalk-updater.exe: {}", path_text(path), version.error().message));
          else if (*version && **version != feed->updater.version)
            problems.push_back(fmt::format("{}: updater version {}, but build {} carries quolatalk-updater.exe {}",
                                           path_text(feed_path), feed->updater.version, build, **version));
        }
        if (notes) {
          const auto notes_path = root / channel / *notes;
          // Notes are parsed only when their signature verifies, and an unsigned notes file is
          // reported by signed_text.
          if (auto notes_text = signed_text(notes_path))
            if (auto parsed = format::parse_release_notes(*notes_text, *notes); !parsed)
              problems.push_back(fmt::format("{}: {}", path_text(notes_path), parsed.error().message));
        }
      }
    }
  }
  // Each chunk must exist, have the compressed size the manifest gives, and decompress to bytes
  // whose hash is its name.
  for (const auto& [hash, zsize] : chunks) {
    const auto path = chunk_path(root, hash);
    auto compressed = platform::read_file(path);
    if (!compressed) {
      problems.push_back(fmt::format("chunk {}: {}", hash, compressed.error().message));
      continue;
    }
    if (compressed->size() != zsize) {
      problems.push_back(fmt::format("chunk {}: {} bytes, the manifest says {}", hash, compressed->size(), zsize));
      continue;
    }
    auto raw = format::decompress_chunk(*compressed);
    if (!raw || format::blake3_hex(*raw) != hash)
      problems.push_back(fmt::format("chunk {}: does not decode to its hash", hash));
  }
  // Patches are hashed as stored, with no decompression, unlike chunks.
  for (const auto& [hash, size] : patches) {
    auto bytes = platform::read_file(root / "patches" / hash.substr(0, 2) / (hash + ".zst"));
    if (!bytes)
      problems.push_back(fmt::format("patch {}: {}", hash, bytes.error().message));
    else if (bytes->size() != size)
      problems.push_back(fmt::format("patch {}: {} bytes, the manifest says {}", hash, bytes->size(), size));
    else if (format::blake3_hex(*bytes) != hash)
      problems.push_back(fmt::format("patch {}: its bytes do not have its hash", hash));
  }
  return problems;
}

Result<PruneSummary> prune_node(const std::filesystem::path& root, const SigningKey& signer, std::uint64_t keep) {
  // keep 0 is rejected so every feed keeps at least its latest build.
  if (keep < 1) return fail("--keep must be at least 1");
  UPD_TRY_ASSIGN(auto lock, lock_node(root));
  PruneSummary summary;
  struct ChannelFeed {
    std::string channel, platform;
    format::Feed feed;
    bool changed = false;
    BuildRecord record;
  };
  std::vector<ChannelFeed> feeds;
  // 1. Read and check everything: every feed must be ours to sign.
  for (const auto& channel : channels_of(root)) {
    for (const auto& platform : platforms_of(root / channel)) {
      // Every feed's key is checked before any write, so a feed signed by another key stops prune
      // with the node unchanged.
      UPD_TRY(check_feed_key(root, channel, platform, signer, false, " (prune signs the feeds it shortens)"));
      UPD_TRY_ASSIGN(auto feed, read_feed(root, channel, platform));
      // Read before any feed shrinks: a node without a record gets one from its
      // feeds and manifests as they are.
      UPD_TRY_ASSIGN(auto record, read_build_record(root, channel, platform));
      ChannelFeed f{channel, platform, std::move(*feed), false, std::move(record)};
      // The history leads with the latest build, so it holds every kept build.
      const auto history = f.feed.history;
      lead_history_with_latest(f.feed);
      // For example, keep 2 leaves the leading latest build and one earlier entry. Feeds already
      // within the count stay unchanged.
      if (f.feed.history.size() > keep) f.feed.history.resize(keep);
      f.changed = f.feed.history != history;
      feeds.push_back(std::move(f));
    }
  }
  // What the kept builds name.
  std::set<std::filesystem::path> kept_files;
  std::set<std::string> kept_chunks;
  std::set<std::string> kept_patches;
  for (const auto& f : feeds) {
    const auto dir = root / f.channel;
    kept_files.insert(dir / feed_name(f.platform));
    std::vector<std::pair<std::uint64_t, std::optional<std::string>>> builds;
    if (f.feed.latest) builds.emplace_back(f.feed.latest->build, f.feed.latest->notes);
    for (const auto& h : f.feed.history) builds.emplace_back(h.build, h.notes);
    for (const auto& [build, notes] : builds) {
      kept_files.insert(dir / manifest_name(build, f.platform));
      if (notes) kept_files.insert(dir / *notes);
      // A kept build whose manifest does not read fails the whole prune here, before anything is
      // removed.
      UPD_TRY_ASSIGN(auto stored, read_manifest(root, f.channel, build, f.platform));
      for (const auto& file : stored.manifest.files) {
        for (const auto& chunk : file.chunks) kept_chunks.insert(chunk.hash);
        for (const auto& patch : file.patches) kept_patches.insert(patch.hash);
      }
    }
  }
  // 2. The numbers of the builds about to go stay recorded.
  for (const auto& f : feeds) UPD_TRY(write_build_record(root, f.record, signer));
  // 3. Feeds next, so that no feed names what is removed next.
  for (auto& f : feeds) {
    // Unchanged feeds are not rewritten and keep their signature and expiry. Changed ones get the
    // channel's stored expiry setting.
    if (!f.changed) continue;
    UPD_TRY(apply_expiry(root, f.channel, f.feed, std::nullopt));
    UPD_TRY(write_feed(root, f.feed, signer));
  }
  // 4. Manifests and notes no kept build names (yanked builds included).
  std::error_code ec;
  std::set<std::filesystem::path> doomed;
  for (const auto& f : feeds) {
    for (const auto& entry : std::filesystem::directory_iterator(root / f.channel, ec)) {
      const std::string name = entry.path().filename().string();
      const bool manifest = name.starts_with("manifest-") && name.ends_with(fmt::format("-{}.json", f.platform));
      const bool notes = name.starts_with("notes-") && name.ends_with(".json");
      // Manifests match only this feed's platform. Notes carry no platform, but kept_files spans
      // all feeds, so notes another platform still names survive.
      if ((manifest || notes) && !kept_files.count(entry.path())) doomed.insert(entry.path());
    }
  }
  for (const auto& path : doomed) {
    UPD_TRY(platform::remove_file(path));
    const std::filesystem::path signature = path.string() + ".sig";
    // The signature beside a removed document goes with it.
    if (platform::entry_exists(signature)) UPD_TRY(platform::remove_file(signature));
    const std::string name = path.filename().string();
    if (name.starts_with("manifest-"))
      summary.removed_builds.push_back(fmt::format("{}/{}", path.parent_path().filename().string(), name));
    else
      ++summary.removed_notes;
  }
  // 5. Chunks and patches no kept manifest names.
  const auto unused_in = [&](const std::string& folder, const std::set<std::string>& kept) {
    std::vector<std::filesystem::path> unused;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder, ec)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file(ec) || !name.ends_with(".zst")) continue;
      if (kept.count(name.substr(0, name.size() - 4))) continue;
      summary.removed_bytes += entry.file_size(ec);
      unused.push_back(entry.path());
    }
    return unused;
  };
  const auto unused_chunks = unused_in("chunks", kept_chunks);
  const auto unused_patches = unused_in("patches", kept_patches);
  // Both folders are listed before anything is deleted.
  for (const auto& path : unused_chunks) UPD_TRY(platform::remove_file(path));
  for (const auto& path : unused_patches) UPD_TRY(platform::remove_file(path));
  summary.removed_chunks = unused_chunks.size();
  summary.removed_patches = unused_patches.size();
  return summary;
}

}  // namespace upd::publisher
