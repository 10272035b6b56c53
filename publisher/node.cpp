/*
 * Reads and writes the files of a node folder for the publisher. It names feed, manifest and notes
 * files, checks channel names and signing keys, reads feeds and manifests, finds used build
 * numbers, and fills a feed's latest entry from a manifest. All shared state is the folder itself:
 * channel folders holding feed documents with their .sig files, manifests, settings.json and build
 * records, next to the chunks and patches folders. Plain files go through write_if_changed and
 * signed ones through write_signed, so unchanged bytes leave the files untouched. set_latest and
 * lead_history_with_latest put the latest build at the head of the history before write_feed signs
 * the feed.
 */
#include "publisher/node.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <set>

#include <fmt/format.h>

#include "format/atomic_write.h"
#include "format/blake3_hash.h"
#include "format/chunk_store.h"
#include "format/json_reader.h"
#include "format/feed.h"
#include "format/manifest.h"
#include "format/node_files.h"
#include "format/sign.h"
#include "format/signature.h"
#include "format/trust.h"
#include "format/updater_marker.h"
#include "format/utc_time.h"
#include "platform/console.h"
#include "platform/files.h"
#include "publisher/build_record.h"
#include "publisher/options.h"

namespace upd::publisher {

using platform::path_text;

// These three names come from format's naming functions, so the publisher and the readers of a
// node spell each file the same way.
std::string feed_name(std::string_view platform) { return format::feed_file_name(platform); }

std::string manifest_name(std::uint64_t build, std::string_view platform) {
  return format::manifest_name_for_build(build, platform);
}

std::string notes_name(std::uint64_t build) { return format::notes_file_name(build); }

// Only ASCII letters, digits, '-', '_' and '.' pass, so a name can never carry a path separator;
// "beta-2" passes, "a/b" and ".." fail, while "..." passes because only the exact names "." and
// ".." are refused.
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

// The checks run in this order: the node's own folder names are refused even with allow_new; a
// known channel or allow_new is accepted; then any channel that already holds a feed is accepted;
// anything else is refused with a hint.
Result<void> check_channel_name(const std::filesystem::path& root, std::string_view option, std::string_view channel,
                                bool allow_new) {
  if (channel == "chunks" || channel == "patches")
    return fail(fmt::format("--{} '{}' is a folder of the node, not a channel", option, channel));
  const auto known = std::find(std::begin(kKnownChannels), std::end(kKnownChannels), channel);
  if (known != std::end(kKnownChannels) || allow_new) return {};
  const auto existing = channels_of(root);
  if (std::find(existing.begin(), existing.end(), channel) != existing.end()) return {};
  std::string lower(channel);
  // The hint compares a lowercased name, so "Stabel" becomes "stabel", which is two edits from
  // "stable" and gets "(did you mean stable?)".
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string hint;
  for (const std::string_view name : kKnownChannels)
    if (edit_distance(lower, name) <= 2) {
      hint = fmt::format(" (did you mean {}?)", name);
      // The first known channel within two edits wins, in the order of kKnownChannels.
      break;
    }
  return fail(fmt::format("--{} '{}' is not one of stable, beta, nightly, test{}; to make another channel on purpose, "
                          "add --new-channel",
                          option, channel, hint));
}

// Identical bytes skip the write and leave the file as it is; a missing or unreadable file falls
// through to the atomic write.
Result<void> write_if_changed(const std::filesystem::path& path, std::string_view bytes) {
  if (auto current = platform::read_file(path); current && *current == bytes) return {};
  return format::write_atomic(path, bytes);
}

Result<void> write_signed(const std::filesystem::path& path, std::string_view document, const SigningKey& signer) {
  // Signing comes first, so a signing failure leaves every file on disk as it was.
  UPD_TRY_ASSIGN(std::string signature, signer.sign(document));
  const std::filesystem::path signature_path = path.string() + ".sig";
  // A document whose bytes are unchanged keeps its signature file unless the key
  // changed: Ed25519 signatures are deterministic, so same key, same bytes.
  auto current = platform::read_file(path);
  auto current_signature = platform::read_file(signature_path);
  // Nothing is written only when both the document and its signature already match; a changed key
  // rewrites the pair even though the bytes are the same.
  if (current && *current == document && current_signature && *current_signature == signature) return {};

  // The pair changes as one unit as far as a folder allows: the signature is written
  // first under a name of its own, then the document, both flushed, and only then
  // are both renamed into place, one right after the other. A reader never sees a
  // half-written file, and the window in which the two do not match is two renames.
  const std::filesystem::path new_signature = path.string() + ".sig.new";
  const std::filesystem::path new_document = path.string() + ".new";
  // Removing both temporary names keeps a failed write from leaving .new files behind in the
  // channel folder.
  const auto clean_up = [&] {
    (void)platform::remove_file(new_signature);
    (void)platform::remove_file(new_document);
  };
  const auto parent = path.parent_path();
  // The parent may not exist yet, as for the first feed of a new channel.
  UPD_TRY_CONTEXT(platform::create_dirs(parent), fmt::format("create dir {}", path_text(parent)));
  auto written = platform::write_file(new_signature, signature, true);
  if (written) written = platform::write_file(new_document, document, true);
  if (written) written = platform::rename_replace(new_document, path);
  if (written) written = platform::rename_replace(new_signature, signature_path);
  // A failure at any of the four steps skips the rest, removes the temporaries and reports the
  // document's path.
  if (!written) {
    clean_up();
    return fail_with_context(fmt::format("write {}", path_text(path)), written.error());
  }
  (void)platform::sync_directory(parent);
  return {};
}

// Any entry for the latest build is removed and a fresh one is put first, so the history holds the
// latest exactly once and at its head with the latest's own version, date and notes: latest 12
// with history [11, 12, 10] becomes [12, 11, 10]. A feed without a latest is left unchanged.
void lead_history_with_latest(format::Feed& feed) {
  if (!feed.latest) return;
  const auto& latest = *feed.latest;
  std::erase_if(feed.history, [&](const format::HistoryEntry& h) { return h.build == latest.build; });
  feed.history.insert(feed.history.begin(), format::HistoryEntry{latest.build, latest.version, latest.date, latest.notes});
}

// The feed passed in is changed (its history reordered) before it is written, so the caller's copy
// matches the signed file.
Result<void> write_feed(const std::filesystem::path& root, format::Feed& feed, const SigningKey& signer) {
  lead_history_with_latest(feed);
  UPD_TRY_ASSIGN(std::string text, format::feed_to_json(feed));
  return write_signed(root / feed.channel / feed_name(feed.platform), text, signer);
}

Result<platform::FolderLock> lock_node(const std::filesystem::path& root) {
  // The folder is created first so that a new node can be locked; the callback prints the waiting
  // notice shown while another command holds the lock.
  UPD_TRY_CONTEXT(platform::create_dirs(root), fmt::format("create node folder {}", path_text(root)));
  return platform::lock_folder(root, [&] {
    platform::write_stderr(fmt::format("waiting for another command working in {}\n", path_text(root)));
  });
}

namespace {

constexpr const char* kNodeKeysFile = "trusted-keys.txt";

}  // namespace

// A missing or unreadable key list gives an empty list, which check_node_key takes as a node from
// before the list.
std::vector<std::string> node_keys(const std::filesystem::path& root) {
  auto text = platform::read_file(root / kNodeKeysFile);
  if (!text) return {};
  return format::parse_key_list(*text);
}

// With a key list, the signer's public key must be in it. Without one, every feed of every channel
// that has a feed must verify under that key, and a missing .sig refuses it. A node with no feeds
// at all accepts any key.
Result<void> check_node_key(const std::filesystem::path& root, const SigningKey& signer, bool allow_other_key) {
  if (allow_other_key) return {};
  UPD_TRY_ASSIGN(const std::string public_key, signer.public_key());
  const auto keys = node_keys(root);
  const auto refused = [&] {
    return fail(fmt::format("--key {} is not one of the node's keys ({}); to sign with another key on purpose, add "
                            "--rotate-key (see DEPLOY.md)",
                            public_key, path_text(root / kNodeKeysFile)));
  };
  if (!keys.empty()) {
    if (std::find(keys.begin(), keys.end(), public_key) == keys.end()) return refused();
    return {};
  }
  // A node from before the list: the key must have signed every feed there is.
  for (const auto& channel : channels_of(root)) {
    std::error_code ec;
    // An error while listing a folder ends that loop quietly instead of failing the check.
    for (const auto& entry : std::filesystem::directory_iterator(root / channel, ec)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("feed-") || !name.ends_with(".json")) continue;
      auto document = platform::read_file(entry.path());
      auto signature = platform::read_file(entry.path().string() + ".sig");
      if (!document || !signature || !format::verify_signature({public_key}, *document, *signature)) return refused();
    }
  }
  return {};
}

// The key is appended only when absent, after the keys already listed; the whole file is rewritten
// with its header line each time.
Result<void> trust_node_key(const std::filesystem::path& root, const SigningKey& signer) {
  UPD_TRY_ASSIGN(const std::string public_key, signer.public_key());
  auto keys = node_keys(root);
  if (std::find(keys.begin(), keys.end(), public_key) != keys.end()) return {};
  keys.push_back(public_key);
  std::string text =
      "# The public keys this node's documents are signed with (quolatalk-publish keeps this list).\n";
  for (const auto& key : keys) text += key + "\n";
  return write_if_changed(root / kNodeKeysFile, text);
}

// A missing feed file means no feed yet and gives an empty optional; a file that exists but cannot
// be read or parsed is an error naming its path.
Result<std::optional<format::Feed>> read_feed(const std::filesystem::path& root, std::string_view channel,
                                              std::string_view platform) {
  const auto path = root / channel / feed_name(platform);
  if (!platform::entry_exists(path)) return std::optional<format::Feed>();
  auto text = platform::read_file(path);
  if (!text) return fail_with_context(fmt::format("read feed {}", path_text(path)), text.error());
  auto feed = format::parse_feed(*text, feed_name(platform), channel, platform);
  if (!feed) return fail_with_context(fmt::format("read feed {}", path_text(path)), feed.error());
  return std::optional<format::Feed>(std::move(*feed));
}

// Unlike read_feed, a missing manifest is an error. The exact text is returned along with the
// parsed record because set_latest hashes those bytes for the feed.
Result<StoredManifest> read_manifest(const std::filesystem::path& root, std::string_view channel, std::uint64_t build,
                                     std::string_view platform) {
  const std::string name = manifest_name(build, platform);
  const auto path = root / channel / name;
  auto text = platform::read_file(path);
  if (!text) return fail_with_context(fmt::format("read manifest {}", path_text(path)), text.error());
  auto manifest = format::parse_manifest(*text, name, build, platform);
  if (!manifest) return fail_with_context(fmt::format("read manifest {}", path_text(path)), manifest.error());
  return StoredManifest{std::move(*text), std::move(*manifest)};
}

// A channel without this feed passes. An unreadable document is a read error, while a missing or
// non-matching signature gives the refusal, followed by `hint`.
Result<void> check_feed_key(const std::filesystem::path& root, std::string_view channel, std::string_view platform,
                            const SigningKey& signer, bool allow_other_key, std::string_view hint) {
  if (allow_other_key) return {};
  const auto path = root / channel / feed_name(platform);
  if (!platform::entry_exists(path)) return {};
  UPD_TRY_ASSIGN(std::string public_key, signer.public_key());
  auto document = platform::read_file(path);
  if (!document) return fail_with_context(fmt::format("read feed {}", path_text(path)), document.error());
  auto signature = platform::read_file(path.string() + ".sig");
  if (signature && format::verify_signature({public_key}, *document, *signature)) return {};
  return fail(fmt::format("{}/{} is signed with another key than --key{}", channel, feed_name(platform), hint));
}

// Content here means prefix, platform, electron, build and each file's path, size, hash, mode and
// chunk hashes, offsets and sizes, compared in order. Version, creation time and chunk zsize are
// not compared, so manifests that differ only in those count as the same content.
bool same_content(const format::Manifest& a, const format::Manifest& b) {
  if (a.prefix != b.prefix || a.platform != b.platform || a.electron != b.electron ||
      a.build != b.build || a.files.size() != b.files.size())
    return false;
  for (std::size_t i = 0; i < a.files.size(); ++i) {
    const auto& x = a.files[i];
    const auto& y = b.files[i];
    if (x.path != y.path || x.size != y.size || x.blake3 != y.blake3 || x.mode != y.mode ||
        x.chunks.size() != y.chunks.size())
      return false;
    for (std::size_t j = 0; j < x.chunks.size(); ++j)
      if (x.chunks[j].hash != y.chunks[j].hash || x.chunks[j].offset != y.chunks[j].offset ||
          x.chunks[j].size != y.chunks[j].size)
        return false;
  }
  return true;
}

// Only subfolders holding at least one feed-*.json count. Symlinks, chunks, patches and names that
// fail check_plain_name are skipped. Listing errors give fewer channels, not a failure, and the
// result is sorted.
std::vector<std::string> channels_of(const std::filesystem::path& root) {
  std::vector<std::string> channels;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
    if (!entry.is_directory(ec) || entry.is_symlink(ec)) continue;
    const std::string name = entry.path().filename().string();
    if (name == "chunks" || name == "patches" || check_plain_name("channel", name).has_value() == false) continue;
    for (const auto& file : std::filesystem::directory_iterator(entry.path(), ec)) {
      const std::string file_name = file.path().filename().string();
      if (file_name.starts_with("feed-") && file_name.ends_with(".json")) {
        channels.push_back(name);
        break;
      }
    }
  }
  std::sort(channels.begin(), channels.end());
  return channels;
}

// The channel folders of the node, whether or not they hold a feed yet.
std::vector<std::string> channel_folders(const std::filesystem::path& root) {
  std::vector<std::string> channels;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
    if (!entry.is_directory(ec) || entry.is_symlink(ec)) continue;
    const std::string name = entry.path().filename().string();
    if (name != "chunks" && name != "patches" && !name.starts_with('.') && check_plain_name("channel", name))
      channels.push_back(name);
  }
  std::sort(channels.begin(), channels.end());
  return channels;
}

// Every channel folder is checked twice: against its build record, which outlives pruned
// manifests, and against a stored manifest of the same build if one exists. Either kind of
// mismatch refuses the build.
Result<void> check_build_content(const std::filesystem::path& root, const format::Manifest& manifest) {
  const auto other_content = [&](std::string_view channel) {
    return fail(fmt::format("build {} of {} was published in {} with other content; a build number names one "
                            "content for ever: publish it under a new build number",
                            manifest.build, manifest.platform, channel));
  };
  const std::string content = content_id(manifest);
  for (const auto& channel : channel_folders(root)) {
    UPD_TRY_ASSIGN(const auto record, read_build_record(root, channel, manifest.platform));
    if (const auto* recorded = record.find(manifest.build)) {
      // A yanked number is refused whatever its content, so build 40 yanked from beta cannot be
      // published to stable.
      if (recorded->yanked)
        return fail(fmt::format("build {} of {} was yanked from {}; a yanked build number is never used again: "
                                "publish it under a new build number",
                                manifest.build, manifest.platform, channel));
      if (recorded->content != content) return other_content(channel);
    }
    const auto path = root / channel / manifest_name(manifest.build, manifest.platform);
    // A pruned manifest leaves only the record check for that channel.
    if (!platform::entry_exists(path)) continue;
    UPD_TRY_ASSIGN(auto stored, read_manifest(root, channel, manifest.build, manifest.platform));
    if (!same_content(stored.manifest, manifest)) return other_content(channel);
  }
  return {};
}

// Scans every subfolder for manifest-<digits>-<platform>.json; for "manifest-42-windows.json" the
// suffix "-windows.json" has 13 characters, so the digits are the 24 - 9 - 13 = 2 characters "42".
// Names whose middle is not all digits are skipped, and a node without any gives 0.
std::uint64_t highest_build(const std::filesystem::path& root, std::string_view platform) {
  const std::string suffix = fmt::format("-{}.json", platform);
  std::uint64_t highest = 0;
  std::error_code ec;
  for (const auto& channel : std::filesystem::directory_iterator(root, ec)) {
    if (!channel.is_directory(ec)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(channel.path(), ec)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("manifest-") || !name.ends_with(suffix)) continue;
      const std::string digits = name.substr(9, name.size() - 9 - suffix.size());
      std::uint64_t build = 0;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), build);
      if (error == std::errc() && end == digits.data() + digits.size()) highest = std::max(highest, build);
    }
  }
  // Numbers whose manifests were pruned stay used.
  for (const auto& channel : channel_folders(root))
    if (auto record = read_build_record(root, channel, platform)) highest = std::max(highest, record->highest());
  return highest;
}

// Each distinct chunk counts once, even when several files share it: two files sharing a chunk of
// zsize 100 plus another chunk of 50 give 150.
std::uint64_t fresh_download(const format::Manifest& manifest) {
  std::set<std::string_view> seen;
  std::uint64_t bytes = 0;
  for (const auto& file : manifest.files)
    for (const auto& chunk : file.chunks)
      if (seen.insert(chunk.hash).second) bytes += chunk.zsize;
  return bytes;
}

// The old latest is added to the history only when no entry for it is there yet. install_size sums
// the uncompressed file sizes, the date is the first ten characters of created, and the manifest
// hash is taken over the exact stored text.
void set_latest(format::Feed& feed, const format::Manifest& manifest, std::string_view manifest_text,
                std::optional<std::string> notes, bool critical) {
  // The build that was latest stays in the history (a feed written before the
  // history led with the latest may lack it).
  if (feed.latest && feed.latest->build != manifest.build) {
    const auto& old = *feed.latest;
    const bool listed = std::any_of(feed.history.begin(), feed.history.end(),
                                    [&](const format::HistoryEntry& h) { return h.build == old.build; });
    if (!listed)
      feed.history.insert(feed.history.begin(), format::HistoryEntry{old.build, old.version, old.date, old.notes});
  }
  std::uint64_t install_size = 0;
  for (const auto& file : manifest.files) install_size += file.size;
  feed.latest = format::FeedLatest{manifest.build,
                                   manifest.version,
                                   manifest.prefix,
                                   manifest.created.substr(0, 10),
                                   manifest_name(manifest.build, manifest.platform),
                                   std::move(notes),
                                   critical,
                                   install_size,
                                   fresh_download(manifest),
                                   format::blake3_hex(manifest_text)};
  // critical_since only rises: a critical build 50 over critical_since 45 makes it 50, while a
  // build that is not critical leaves it as it was.
  if (critical && (!feed.critical_since || *feed.critical_since < manifest.build))
    feed.critical_since = manifest.build;
  lead_history_with_latest(feed);
}

// A percent at or above kMaxRolloutPercent means no staged rollout, so the field is left out; 30
// stays 30.
std::optional<std::uint32_t> rollout_field(std::uint32_t percent) {
  if (percent >= format::kMaxRolloutPercent) return std::nullopt;
  return percent;
}

// No settings file means no expiry. The document must be an object, and the first expires_in_days
// member decides while other members are ignored. Its value must be a JSON number made only of
// digits, from 1 to 36500: "30" gives 30, while "1.5" and "-3" stop from_chars early and are
// refused.
Result<std::optional<std::uint32_t>> stored_expiry(const std::filesystem::path& root, std::string_view channel) {
  const auto path = root / channel / "settings.json";
  if (!platform::entry_exists(path)) return std::optional<std::uint32_t>();
  const auto context = fmt::format("read {}", path_text(path));
  auto text = platform::read_file(path);
  if (!text) return fail_with_context(context, text.error());
  auto document = format::read_json(*text);
  if (!document) return fail_with_context(context, document.error());
  if (document->kind != format::JsonValue::Kind::Object) return fail(fmt::format("{}: expected an object", context));
  for (const auto& member : document->members) {
    if (member.key != "expires_in_days") continue;
    const std::string& digits = member.value.text;
    std::uint32_t days = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), days);
    if (member.value.kind != format::JsonValue::Kind::Number || error != std::errc() ||
        end != digits.data() + digits.size() || days < 1 || days > 36500)
      return fail(fmt::format("{}: expires_in_days must be a number of days from 1 to 36500", context));
    return std::optional<std::uint32_t>(days);
  }
  // An object without the member means no expiry.
  return std::optional<std::uint32_t>();
}

// Given days are stored in settings.json so later writes without days keep them. Either way the
// expiry is counted again from now, so each rewrite of the feed moves it forward: 30 days gives
// now plus 2,592,000 seconds.
Result<void> apply_expiry(const std::filesystem::path& root, std::string_view channel, format::Feed& feed,
                          std::optional<std::uint32_t> days) {
  if (days) {
    UPD_TRY(write_if_changed(root / channel / "settings.json", fmt::format("{{\n  \"expires_in_days\": {}\n}}\n", *days)));
  } else {
    UPD_TRY_ASSIGN(days, stored_expiry(root, channel));
  }
  // Clearing first makes a channel without a setting drop any expiry the feed had.
  feed.expires.reset();
  if (days) feed.expires = expiry_in_days(*days);
  return {};
}

Result<std::optional<std::string>> updater_version_in(const std::filesystem::path& root,
                                                      const format::Manifest& manifest) {
  // Only a file at exactly "quolatalk-updater.exe" in the manifest's root counts; a build without
  // one gives no version, not an error.
  const auto file = std::find_if(manifest.files.begin(), manifest.files.end(),
                                 [](const format::FileEntry& f) { return f.path == "quolatalk-updater.exe"; });
  if (file == manifest.files.end()) return std::optional<std::string>();
  UPD_TRY_ASSIGN(auto store, format::ChunkStore::open(root / "chunks"));
  std::string bytes;
  for (const auto& chunk : file->chunks) {
    UPD_TRY_ASSIGN(std::string raw, store.get(chunk.hash));
    bytes += raw;
  }
  // The assembled bytes must match the manifest's size and hash before the marker is searched, so
  // a damaged chunk cannot supply a version.
  if (bytes.size() != file->size || format::blake3_hex(bytes) != file->blake3)
    return fail(fmt::format("{}: content differs from its manifest", file->path));
  UPD_TRY_ASSIGN(std::string version, format::find_updater_version(bytes));
  return std::optional<std::string>(std::move(version));
}

// A build without the updater keeps the feed's previous updater version.
Result<void> take_updater_version(const std::filesystem::path& root, format::Feed& feed,
                                  const format::Manifest& manifest) {
  UPD_TRY_ASSIGN(const auto version, updater_version_in(root, manifest));
  if (version) feed.updater.version = *version;
  return {};
}

std::int64_t now_seconds() {
  // Whole seconds since the epoch, rounded down.
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string expiry_in_days(std::uint32_t days) {
  // The product is taken in 64 bits; at the 36500-day maximum it is 3,153,600,000 seconds, which
  // would not fit in 32 signed bits.
  return format::format_utc_timestamp(now_seconds() + std::int64_t{days} * 86400);
}

}  // namespace upd::publisher
