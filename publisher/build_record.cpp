/*
 * Maintains each channel's per-platform build record. read_build_record loads and parses the file;
 * when the file is absent, it builds the record in memory from the channel's manifest files and
 * feed instead. record_build and record_yank change that in-memory BuildRecord, and
 * write_build_record serializes and signs it back. Parsing uses RecordFields shapes whose key
 * order fixes the field indices. Builds are sorted on load, so find, add and highest can count on
 * ascending numbers. content_id hashes a manifest's identifying fields, which ties a build number
 * to its content.
 */
#include "publisher/build_record.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "format/blake3_hash.h"
#include "format/json_writer.h"
#include "format/manifest.h"
#include "format/record_fields.h"
#include "platform/files.h"
#include "publisher/node.h"

namespace upd::publisher {
namespace {

using format::JsonValue;
using format::RecordFields;

// The position of each key here is the index that bind_record and bind_build pass to
// fields.u32/text/list. Reordering the keys without changing those indices binds the wrong member.
constexpr std::string_view kRecordKeys[] = {"schema", "channel", "platform", "builds"};
constexpr std::string_view kBuildKeys[] = {"build", "content", "yanked"};
// The counts 4 and 3 must equal the lengths of kRecordKeys and kBuildKeys.
constexpr format::RecordShape kRecordShape{"BuildRecord", kRecordKeys, 4};
constexpr format::RecordShape kBuildShape{"RecordedBuild", kBuildKeys, 3};

Result<RecordedBuild> bind_build(const JsonValue& value, std::string_view key) {
  UPD_TRY_ASSIGN(auto fields, RecordFields::of(value, kBuildShape, key));
  RecordedBuild build;
  UPD_TRY_ASSIGN(build.build, fields.u64(0));
  UPD_TRY_ASSIGN(build.content, fields.text(1));
  UPD_TRY_ASSIGN(build.yanked, fields.boolean(2));
  return build;
}

// Accepts only schema 1, so a newer document fails with "schema N (expected 1)" instead of being
// read with fields missing.
Result<BuildRecord> bind_record(const JsonValue& value, std::string_view key) {
  UPD_TRY_ASSIGN(auto fields, RecordFields::of(value, kRecordShape, key));
  UPD_TRY_ASSIGN(const auto schema, fields.u32(0));
  if (schema != 1) return fail(fmt::format("schema {} (expected 1)", schema));
  BuildRecord record;
  UPD_TRY_ASSIGN(record.channel, fields.text(1));
  UPD_TRY_ASSIGN(record.platform, fields.text(2));
  UPD_TRY_ASSIGN(record.builds, fields.list<RecordedBuild>(3, bind_build));
  // The file's order is not trusted. Sorting here gives the ascending order that add's insert
  // position and highest's use of back() rely on.
  std::sort(record.builds.begin(), record.builds.end(), [](const auto& a, const auto& b) { return a.build < b.build; });
  return record;
}

// The builds a node without a record has published: its manifests; those its feed
// no longer names were yanked.
Result<BuildRecord> record_from_manifests(const std::filesystem::path& root, std::string_view channel,
                                          std::string_view platform) {
  BuildRecord record{std::string(channel), std::string(platform), {}};
  UPD_TRY_ASSIGN(const auto feed, read_feed(root, channel, platform));
  // With no feed at all, listed is false for every number, so every manifest found is recorded as
  // yanked.
  const auto listed = [&](std::uint64_t build) {
    if (!feed) return false;
    if (feed->latest && feed->latest->build == build) return true;
    return std::any_of(feed->history.begin(), feed->history.end(), [&](const auto& h) { return h.build == build; });
  };
  const std::string suffix = fmt::format("-{}.json", platform);
  // If the channel folder can't be listed, the iterator starts at its end and the record comes
  // back with no builds, not as an error.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(root / channel, ec)) {
    const std::string name = entry.path().filename().string();
    // Example: for platform win32-x64, "manifest-1003-win32-x64.json" gives digits "1003". With
    // platform x64, that same name ends with "-x64.json" but leaves "1003-win32", which the
    // full-length from_chars check at 145 rejects.
    if (!name.starts_with("manifest-") || !name.ends_with(suffix)) continue;
    const std::string digits = name.substr(9, name.size() - 9 - suffix.size());
    std::uint64_t build = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), build);
    if (error != std::errc() || end != digits.data() + digits.size()) continue;
    // One manifest that can't be read fails the whole seeding, and with it read_build_record.
    UPD_TRY_ASSIGN(auto stored, read_manifest(root, channel, build, platform));
    record.add(build, content_id(stored.manifest));
    if (!listed(build)) record.mark_yanked(build);
  }
  return record;
}

}  // namespace

const RecordedBuild* BuildRecord::find(std::uint64_t build) const {
  const auto it = std::find_if(builds.begin(), builds.end(), [&](const auto& b) { return b.build == build; });
  return it == builds.end() ? nullptr : &*it;
}

// Keyed only on the build number: an existing entry keeps its content and yanked flag even if
// different content is passed. Inserting before the first larger number keeps the list ascending.
void BuildRecord::add(std::uint64_t build, std::string content) {
  if (find(build) != nullptr) return;
  const auto at = std::find_if(builds.begin(), builds.end(), [&](const auto& b) { return b.build > build; });
  builds.insert(at, RecordedBuild{build, std::move(content), false});
}

// Does nothing when the number isn't recorded; record_yank adds the number first for that reason.
void BuildRecord::mark_yanked(std::uint64_t build) {
  for (auto& b : builds)
    if (b.build == build) b.yanked = true;
}

// Returns 0 for an empty record. Reading back() as the highest number relies on the ascending
// order.
std::uint64_t BuildRecord::highest() const { return builds.empty() ? 0 : builds.back().build; }

std::string build_record_name(std::string_view platform) { return fmt::format("builds-{}.json", platform); }

std::string content_id(const format::Manifest& m) {
  // Each field is followed by a NUL, which no field holds, so the text is unambiguous.
  std::string text;
  // Numbers go through fmt in decimal, so a build 1003 contributes the bytes "1003" and then a
  // NUL.
  const auto field = [&](const auto& value) {
    text += fmt::format("{}", value);
    text.push_back('\0');
  };
  // The field order is part of the identity. Changing it, or adding a field, gives every existing
  // build a different content_id from the one already stored in records.
  for (const auto& value : {m.prefix, m.platform, m.electron}) field(value);
  field(m.build);
  for (const auto& file : m.files) {
    field(file.path);
    field(file.size);
    field(file.blake3);
    field(file.mode);
    for (const auto& chunk : file.chunks) {
      field(chunk.hash);
      field(chunk.offset);
      field(chunk.size);
    }
  }
  return format::blake3_hex(text);
}

Result<BuildRecord> parse_build_record(std::string_view document) {
  return format::read_record_document(document, bind_record);
}

// Writes the keys in the order of kRecordKeys and kBuildKeys and always writes schema 1, which is
// what bind_record accepts.
Result<std::string> build_record_to_json(const BuildRecord& record) {
  format::JsonWriter w;
  w.begin_object();
  w.key("schema");
  w.number(1);
  w.key("channel");
  w.text(record.channel);
  w.key("platform");
  w.text(record.platform);
  w.key("builds");
  w.begin_array();
  for (const auto& b : record.builds) {
    w.begin_object();
    w.key("build");
    w.number(b.build);
    w.key("content");
    w.text(b.content);
    w.key("yanked");
    w.boolean(b.yanked);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.finish();
}

Result<BuildRecord> read_build_record(const std::filesystem::path& root, std::string_view channel,
                                      std::string_view platform) {
  const auto path = root / channel / build_record_name(platform);
  const auto context = fmt::format("read build record {}", platform::path_text(path));
  if (!platform::entry_exists(path)) {
    // The seeded record is returned but not written; it reaches disk only when record_build or
    // record_yank writes it.
    auto seeded = record_from_manifests(root, channel, platform);
    if (!seeded) return fail_with_context(context, seeded.error());
    return seeded;
  }
  auto text = platform::read_file(path);
  if (!text) return fail_with_context(context, text.error());
  auto record = parse_build_record(*text);
  if (!record) return fail_with_context(context, record.error());
  // Rejects a record whose own channel or platform differs from the folder and file name it was
  // read from.
  if (record->channel != channel || record->platform != platform)
    return fail(fmt::format("{}: names {} {}", context, record->channel, record->platform));
  return record;
}

Result<void> write_build_record(const std::filesystem::path& root, const BuildRecord& record,
                                const SigningKey& signer) {
  UPD_TRY_ASSIGN(std::string text, build_record_to_json(record));
  return write_signed(root / record.channel / build_record_name(record.platform), text, signer);
}

Result<void> record_build(const std::filesystem::path& root, std::string_view channel,
                          const format::Manifest& manifest, const SigningKey& signer) {
  // The seeding from manifests happens inside this read when the node has no record yet.
  UPD_TRY_ASSIGN(auto record, read_build_record(root, channel, manifest.platform));
  // If the number is already recorded, this keeps the content stored earlier and does not replace
  // it with this manifest's.
  record.add(manifest.build, content_id(manifest));
  // A node without a record gets one from its manifests here, where this build's
  // manifest is written and its feed not yet: it is being published, not yanked
  // (check_build_content refused a number that was).
  for (auto& b : record.builds)
    if (b.build == manifest.build) b.yanked = false;
  return write_build_record(root, record, signer);
}

// Works whether or not the build's manifest still exists; the read at 266 seeds the record if
// needed.
Result<void> record_yank(const std::filesystem::path& root, std::string_view channel, std::string_view platform,
                         std::uint64_t build, const SigningKey& signer) {
  UPD_TRY_ASSIGN(auto record, read_build_record(root, channel, platform));
  if (record.find(build) == nullptr) {
    // A build whose manifest is gone: its content is no longer known, its number is.
    record.add(build, "");
  }
  record.mark_yanked(build);
  return write_build_record(root, record, signer);
}

}  // namespace upd::publisher
