/*
 * Converts feed JSON to a Feed and back. Each bind_ function reads one record through
 * RecordFields, using a shape that lists its keys by index, then checks the rules the record
 * reader does not: hash format, percentage range, timestamp and positive build. bind_feed nests
 * the others for latest, updater and each history entry. feed_from_json runs it over the whole
 * document, and parse_feed adds the schema, channel and platform checks. feed_to_json writes the
 * same keys in shape order with JsonWriter and leaves out unset optional fields, except latest,
 * which is written as null.
 */
#include "format/feed.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "format/blake3_hash.h"
#include "format/json_writer.h"
#include "format/record_fields.h"
#include "format/utc_time.h"

namespace upd::format {

namespace {

// Extension fields follow the original ones and are not part of the array form.
constexpr std::array<std::string_view, 11> kLatestKeys = {
    "build",    "version",      "prefix",       "date", "manifest", "notes", "critical", "install_size",
    "fresh_download_estimate", "manifest_hash", "rollout_percent"};
// Both counts stop at nine of the eleven keys, so manifest_hash and rollout_percent (indices 9 and
// 10) lie past them.
constexpr RecordShape kLatestShape{"FeedLatest", kLatestKeys, 9, 9};

constexpr std::array<std::string_view, 1> kUpdaterKeys = {"version"};
constexpr RecordShape kUpdaterShape{"FeedUpdater", kUpdaterKeys, kUpdaterKeys.size()};

constexpr std::array<std::string_view, 4> kHistoryKeys = {"build", "version", "date", "notes"};
constexpr RecordShape kHistoryShape{"HistoryEntry", kHistoryKeys, kHistoryKeys.size()};

constexpr std::array<std::string_view, 8> kFeedKeys = {"schema",  "channel", "platform", "latest",
                                                       "updater", "history", "expires",  "critical_since"};
// As with latest, the counts of six leave expires and critical_since (indices 6 and 7) outside.
constexpr RecordShape kFeedShape{"Feed", kFeedKeys, 6, 6};

// Lower-case only, so a hash written in upper-case hexadecimal is rejected rather than folded.
bool is_hash_hex(std::string_view text) {
  return text.size() == kHashHexLength &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Result<FeedLatest> bind_latest(const JsonValue& value, std::string_view key) {
  // The indices passed to f below follow kLatestKeys; reordering that array without them would
  // bind the wrong keys.
  UPD_TRY_ASSIGN(const RecordFields f, RecordFields::of(value, kLatestShape, key));
  FeedLatest latest;
  UPD_TRY_ASSIGN(latest.build, f.u64(0));
  UPD_TRY_ASSIGN(latest.version, f.text(1));
  UPD_TRY_ASSIGN(latest.prefix, f.text(2));
  UPD_TRY_ASSIGN(latest.date, f.text(3));
  UPD_TRY_ASSIGN(latest.manifest, f.text(4));
  UPD_TRY_ASSIGN(latest.notes, f.optional_text(5));
  UPD_TRY_ASSIGN(latest.critical, f.boolean(6));
  UPD_TRY_ASSIGN(latest.install_size, f.u64(7));
  UPD_TRY_ASSIGN(latest.fresh_download_estimate, f.u64(8));
  UPD_TRY_ASSIGN(latest.manifest_hash, f.optional_text(9));
  // Checked only when present, so an absent or null manifest_hash stays empty and passes.
  if (latest.manifest_hash && !is_hash_hex(*latest.manifest_hash))
    return f.invalid(9, "expected 64 lower-case hexadecimal characters");
  UPD_TRY_ASSIGN(latest.rollout_percent, f.optional_u32(10));
  // For example, 150 fails here while 0 and 100 pass; the bound is inclusive.
  if (latest.rollout_percent && *latest.rollout_percent > kMaxRolloutPercent)
    return f.invalid(10, "expected a percentage from 0 to 100");
  return latest;
}

Result<FeedUpdater> bind_updater(const JsonValue& value, std::string_view key) {
  UPD_TRY_ASSIGN(const RecordFields f, RecordFields::of(value, kUpdaterShape, key));
  FeedUpdater updater;
  UPD_TRY_ASSIGN(updater.version, f.text(0));
  return updater;
}

Result<HistoryEntry> bind_history(const JsonValue& value, std::string_view key) {
  UPD_TRY_ASSIGN(const RecordFields f, RecordFields::of(value, kHistoryShape, key));
  HistoryEntry entry;
  UPD_TRY_ASSIGN(entry.build, f.u64(0));
  UPD_TRY_ASSIGN(entry.version, f.text(1));
  UPD_TRY_ASSIGN(entry.date, f.text(2));
  UPD_TRY_ASSIGN(entry.notes, f.optional_text(3));
  return entry;
}

Result<Feed> bind_feed(const JsonValue& value, std::string_view key) {
  UPD_TRY_ASSIGN(const RecordFields f, RecordFields::of(value, kFeedShape, key));
  Feed feed;
  UPD_TRY_ASSIGN(feed.schema, f.u32(0));
  UPD_TRY_ASSIGN(feed.channel, f.text(1));
  UPD_TRY_ASSIGN(feed.platform, f.text(2));
  // An absent or null latest leaves feed.latest empty instead of failing: nothing is published
  // yet.
  if (!f.is_absent_or_null(3)) {
    UPD_TRY_ASSIGN(feed.latest, bind_latest(*f.get(3), f.key(3)));
  }
  // Unlike latest, updater must be present, and required hands back the value to bind.
  UPD_TRY_ASSIGN(const JsonValue* updater, f.required(4));
  UPD_TRY_ASSIGN(feed.updater, bind_updater(*updater, f.key(4)));
  UPD_TRY_ASSIGN(feed.history, f.list<HistoryEntry>(5, bind_history));
  UPD_TRY_ASSIGN(feed.expires, f.optional_text(6));
  // The text is kept as given once it parses; the parsed time is discarded here.
  if (feed.expires && !parse_utc_timestamp(*feed.expires))
    return f.invalid(6, "expected a UTC time such as 2027-01-15T12:00:00Z");
  UPD_TRY_ASSIGN(feed.critical_since, f.optional_u64(7));
  // Zero is the one value rejected, since a build number of 0 is not accepted as a minimum.
  if (feed.critical_since && *feed.critical_since == 0) return f.invalid(7, "expected a positive build number");
  return feed;
}

// Leaving the key out, instead of writing null, keeps the output minimal and still reads back as
// an empty optional.
void write_optional_text(JsonWriter& w, std::string_view key, const std::optional<std::string>& value) {
  if (!value) return;
  w.key(key);
  w.text(*value);
}

}  // namespace

Result<Feed> feed_from_json(std::string_view document) { return read_record_document(document, bind_feed); }

Result<Feed> parse_feed(std::string_view document, std::string_view name, std::string_view channel,
                        std::string_view platform) {
  auto feed = feed_from_json(document);
  // The reader's detail is wrapped with the document's name, so a caller can tell which fetched
  // feed failed.
  if (!feed) return fail(fmt::format("{}: parse failed: {}", name, feed.error().message));
  // Checked in this order, so a document that is wrong in several ways reports only the first of
  // schema, channel and platform.
  if (feed->schema != kRecordSchema)
    return fail(fmt::format("{}: schema {} (expected {})", name, feed->schema, kRecordSchema));
  if (feed->channel != channel)
    return fail(fmt::format("{}: channel '{}' != requested '{}'", name, feed->channel, channel));
  if (feed->platform != platform)
    return fail(fmt::format("{}: platform '{}' != requested '{}'", name, feed->platform, platform));
  return feed;
}

Result<std::string> feed_to_json(const Feed& feed) {
  JsonWriter w;
  w.begin_object();
  w.key("schema");
  w.number(feed.schema);
  w.key("channel");
  w.text(feed.channel);
  w.key("platform");
  w.text(feed.platform);
  // The key is always written; an absent latest becomes null, which bind_feed reads back as
  // absent.
  w.key("latest");
  if (const auto& latest = feed.latest) {
    w.begin_object();
    w.key("build");
    w.number(latest->build);
    w.key("version");
    w.text(latest->version);
    w.key("prefix");
    w.text(latest->prefix);
    w.key("date");
    w.text(latest->date);
    w.key("manifest");
    w.text(latest->manifest);
    write_optional_text(w, "notes", latest->notes);
    w.key("critical");
    w.boolean(latest->critical);
    w.key("install_size");
    w.number(latest->install_size);
    w.key("fresh_download_estimate");
    w.number(latest->fresh_download_estimate);
    write_optional_text(w, "manifest_hash", latest->manifest_hash);
    // rollout_percent is a number, so it cannot use write_optional_text; it is still written only
    // when set.
    if (latest->rollout_percent) {
      w.key("rollout_percent");
      w.number(*latest->rollout_percent);
    }
    w.end_object();
  } else {
    w.null();
  }
  w.key("updater");
  w.begin_object();
  w.key("version");
  w.text(feed.updater.version);
  w.end_object();
  w.key("history");
  w.begin_array();
  for (const HistoryEntry& entry : feed.history) {
    w.begin_object();
    w.key("build");
    w.number(entry.build);
    w.key("version");
    w.text(entry.version);
    w.key("date");
    w.text(entry.date);
    write_optional_text(w, "notes", entry.notes);
    w.end_object();
  }
  w.end_array();
  write_optional_text(w, "expires", feed.expires);
  // A zero critical_since would be written here but rejected when read back, since bind_feed
  // requires a positive value.
  if (feed.critical_since) {
    w.key("critical_since");
    w.number(*feed.critical_since);
  }
  w.end_object();
  return w.finish();
}

}  // namespace upd::format
