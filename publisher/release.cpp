#include "publisher/release.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "format/atomic_write.h"
#include "format/blake3_hash.h"
#include "format/chunk_codec.h"
#include "format/chunk_store.h"
#include "format/feed.h"
#include "format/local_chunker.h"
#include "format/manifest.h"
#include "format/node_files.h"
#include "format/rel_path.h"
#include "format/release_notes.h"
#include "format/sign.h"
#include "format/tree_walk.h"
#include "format/utc_time.h"
#include "format/version.h"
#include "platform/files.h"

namespace upd::publisher {
namespace {

using format::ChunkRef;
using format::FileEntry;
using platform::path_text;

// The updater version a new feed names when none is given: never newer than any
// real updater, so it never triggers a self-update.
constexpr const char* kNoUpdaterVersion = "0.0.0";

std::int64_t now_seconds() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Writes the file unless it already holds exactly these bytes.
Result<void> write_if_changed(const std::filesystem::path& path, std::string_view bytes) {
  if (auto current = platform::read_file(path); current && *current == bytes) return {};
  return format::write_atomic(path, bytes);
}

// Writes a document and its signature file.
Result<void> write_signed(const std::filesystem::path& path, std::string_view document, const std::string& key_pem) {
  UPD_TRY_ASSIGN(std::string signature, format::sign_document(key_pem, document));
  UPD_TRY(write_if_changed(path, document));
  return write_if_changed(format::signature_path(path.string()), signature);
}

Result<std::string> read_range(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t size) {
  UPD_TRY_ASSIGN(auto reader, platform::FileReader::open(path));
  std::string bytes(size, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    UPD_TRY_ASSIGN(const std::size_t n, reader.read_at(offset + got, bytes.data() + got, bytes.size() - got));
    if (n == 0) return fail(fmt::format("read {}: short read at offset {}", path_text(path), offset));
    got += n;
  }
  return bytes;
}

std::uint32_t permission_bits(const std::filesystem::path& path) {
  std::error_code ec;
  const auto perms = std::filesystem::status(path, ec).permissions();
  return ec ? 0644u : static_cast<std::uint32_t>(perms) & 0777u;
}

// Channel and platform become folder and file names on the node: each must be one
// plain name, never a path piece that could lead outside the node folder.
Result<void> check_plain_name(std::string_view option, std::string_view name) {
  if (name.empty()) return fail(fmt::format("--{} must not be empty", option));
  const bool plain = name != "." && name != ".." && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
  if (!plain)
    return fail(fmt::format("--{} '{}' is not a plain name (letters, digits, '-', '_' and '.'; not '.' or '..')",
                            option, name));
  return {};
}

// The updater's version rule; a published version carries no surrounding white space.
bool is_version(std::string_view text) {
  return format::parse_version(text) && format::trim_space(text).size() == text.size();
}

struct Inputs {
  std::vector<format::TreeEntry> entries;
  std::optional<format::Feed> feed;
  std::optional<format::ReleaseNotes> notes;
  std::optional<std::string> earlier_created;  // of an earlier publish of this build
};

// Reads and checks everything before the node folder is touched.
Result<Inputs> read_inputs(const ReleaseOptions& o, const std::filesystem::path& channel_dir,
                           const std::string& manifest_name) {
  Inputs in;
  UPD_TRY(check_plain_name("channel", o.channel));
  UPD_TRY(check_plain_name("platform", o.platform));
  UPD_TRY(format::public_key_of(o.private_key_pem));
  if (o.version.empty()) return fail("--version must not be empty");
  if (o.updater_version && !is_version(*o.updater_version))
    return fail(fmt::format("--updater-version '{}' is not a version (three dot-separated numbers such as 1.4.0)",
                            *o.updater_version));
  if (!std::filesystem::is_directory(o.tree))
    return fail(fmt::format("read tree {}: not a directory", path_text(o.tree)));
  UPD_TRY_CONTEXT(format::walk_tree(o.tree, o.tree, {}, in.entries), fmt::format("read tree {}", path_text(o.tree)));
  // The names the manifest will carry, checked before anything is stored.
  for (const auto& entry : in.entries)
    if (auto ok = format::validate_rel_path(entry.rel); !ok)
      return fail(fmt::format("read tree {}: bad path '{}': {}", path_text(o.tree), entry.rel, ok.error().message));
  std::sort(in.entries.begin(), in.entries.end(), [](const auto& a, const auto& b) { return a.rel < b.rel; });

  const auto feed_path = channel_dir / format::feed_file_name(o.platform);
  if (std::filesystem::exists(feed_path)) {
    auto text = platform::read_file(feed_path);
    if (!text) return fail_with_context(fmt::format("read feed {}", path_text(feed_path)), text.error());
    auto feed = format::feed_from_json(*text);
    if (!feed) return fail_with_context(fmt::format("read feed {}", path_text(feed_path)), feed.error());
    if (feed->latest && o.build <= feed->latest->build && !o.force)
      return fail(fmt::format("build {} is not newer than the latest build {} of {} (use --force)", o.build,
                              feed->latest->build, o.channel));
    in.feed = std::move(*feed);
  }

  if (o.notes) {
    auto text = platform::read_file(*o.notes);
    if (!text) return fail_with_context(fmt::format("notes {}", path_text(*o.notes)), text.error());
    auto notes = format::parse_release_notes(*text, path_text(o.notes->filename()));
    if (!notes) return fail_with_context(fmt::format("notes {}", path_text(*o.notes)), notes.error());
    in.notes = std::move(*notes);
  }

  if (auto earlier = platform::read_file(channel_dir / manifest_name))
    if (auto manifest = format::manifest_from_json(*earlier)) in.earlier_created = manifest->created;
  return in;
}

}  // namespace

Result<ReleaseSummary> publish_release(const ReleaseOptions& o) {
  const auto channel_dir = o.root / o.channel;
  ReleaseSummary summary;
  summary.manifest_name = format::manifest_name_for_build(o.build, o.platform);
  UPD_TRY_ASSIGN(Inputs in, read_inputs(o, channel_dir, summary.manifest_name));

  // 1. Chunks. A chunk file is inert until a manifest names it, so storing them as
  //    we go is safe even if a later step fails.
  UPD_TRY_ASSIGN(auto store, format::ChunkStore::open(o.root / "chunks"));
  format::Manifest manifest;
  manifest.build = o.build;
  manifest.version = o.version;
  manifest.prefix = o.prefix;
  manifest.platform = o.platform;
  manifest.electron = o.electron;
  manifest.channel = o.channel;
  manifest.created = o.created.value_or(in.earlier_created.value_or(format::utc_timestamp()));
  std::map<std::string, std::uint64_t> zsize_of;  // every distinct chunk of the build
  for (const auto& entry : in.entries) {
    UPD_TRY_ASSIGN(auto cut, format::chunk_local_file(entry.full));
    FileEntry file{entry.rel, cut.size, cut.blake3, permission_bits(entry.full), {}};
    for (const auto& chunk : cut.chunks) {
      auto known = zsize_of.find(chunk.hash);
      if (known == zsize_of.end()) {
        UPD_TRY_ASSIGN(auto chunk_path, store.path_of(chunk.hash));
        UPD_TRY_ASSIGN(auto stored_size, platform::regular_file_size(chunk_path));
        if (!stored_size) {
          UPD_TRY_ASSIGN(std::string raw, read_range(entry.full, chunk.offset, chunk.size));
          if (format::blake3_hex(raw) != chunk.hash)
            return fail(fmt::format("read tree {}: {} changed while it was published", path_text(o.tree), entry.rel));
          UPD_TRY_ASSIGN(std::string compressed, format::compress_chunk(raw, o.level));
          UPD_TRY(store.put(chunk.hash, compressed));
          stored_size = compressed.size();
          ++summary.new_chunks;
        }
        known = zsize_of.emplace(chunk.hash, *stored_size).first;
      }
      file.chunks.push_back(ChunkRef{chunk.hash, chunk.offset, chunk.size, known->second});
    }
    summary.install_size += file.size;
    manifest.files.push_back(std::move(file));
  }
  for (const auto& [hash, zsize] : zsize_of) summary.download_size += zsize;
  summary.files = manifest.files.size();
  summary.chunks = zsize_of.size();
  UPD_TRY(manifest.validate());

  // 2. Manifest and notes, under names no client asks for until the feed names them.
  UPD_TRY_ASSIGN(std::string manifest_text, manifest.to_json_pretty());
  UPD_TRY(write_signed(channel_dir / summary.manifest_name, manifest_text, o.private_key_pem));
  std::optional<std::string> notes_name;
  if (in.notes) {
    notes_name = format::notes_file_name(o.build);
    UPD_TRY_ASSIGN(std::string notes_text, format::release_notes_to_json(*in.notes));
    UPD_TRY(write_signed(channel_dir / *notes_name, notes_text, o.private_key_pem));
  }

  // 3. The feed, last: the previous latest moves to the front of the history.
  format::Feed feed = in.feed.value_or(format::Feed{});
  feed.channel = o.channel;
  feed.platform = o.platform;
  if (feed.latest && feed.latest->build != o.build) {
    const auto& old = *feed.latest;
    feed.history.insert(feed.history.begin(), format::HistoryEntry{old.build, old.version, old.date, old.notes});
  }
  std::erase_if(feed.history, [&](const format::HistoryEntry& h) { return h.build == o.build; });
  feed.latest = format::FeedLatest{o.build,        o.version,           o.prefix,
                                   manifest.created.substr(0, 10),      summary.manifest_name,
                                   notes_name,     o.critical,          summary.install_size,
                                   summary.download_size,               format::blake3_hex(manifest_text)};
  feed.expires.reset();
  if (o.expires_in_days)
    feed.expires = format::format_utc_timestamp(now_seconds() + std::int64_t{*o.expires_in_days} * 86400);
  if (o.updater_version)
    feed.updater.version = *o.updater_version;
  else if (feed.updater.version.empty())
    feed.updater.version = kNoUpdaterVersion;
  UPD_TRY_ASSIGN(std::string feed_text, format::feed_to_json(feed));
  UPD_TRY(write_signed(channel_dir / format::feed_file_name(o.platform), feed_text, o.private_key_pem));
  return summary;
}

}  // namespace upd::publisher
