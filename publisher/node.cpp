#include "publisher/node.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <set>

#include <fmt/format.h>

#include "format/atomic_write.h"
#include "format/blake3_hash.h"
#include "format/feed.h"
#include "format/manifest.h"
#include "format/node_files.h"
#include "format/sign.h"
#include "format/signature.h"
#include "format/utc_time.h"
#include "platform/console.h"
#include "platform/files.h"

namespace upd::publisher {

using platform::path_text;

std::string feed_name(std::string_view platform) { return format::feed_file_name(platform); }

std::string manifest_name(std::uint64_t build, std::string_view platform) {
  return format::manifest_name_for_build(build, platform);
}

std::string notes_name(std::uint64_t build) { return format::notes_file_name(build); }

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

Result<void> write_if_changed(const std::filesystem::path& path, std::string_view bytes) {
  if (auto current = platform::read_file(path); current && *current == bytes) return {};
  return format::write_atomic(path, bytes);
}

Result<void> write_signed(const std::filesystem::path& path, std::string_view document, const std::string& key_pem) {
  UPD_TRY_ASSIGN(std::string signature, format::sign_document(key_pem, document));
  // A document whose bytes are unchanged keeps its signature file unless the key
  // changed: Ed25519 signatures are deterministic, so same key, same bytes.
  UPD_TRY(write_if_changed(path, document));
  return write_if_changed(path.string() + ".sig", signature);
}

Result<platform::FolderLock> lock_node(const std::filesystem::path& root) {
  UPD_TRY_CONTEXT(platform::create_dirs(root), fmt::format("create node folder {}", path_text(root)));
  return platform::lock_folder(root, [&] {
    platform::write_stderr(fmt::format("waiting for another command working in {}\n", path_text(root)));
  });
}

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

Result<void> check_feed_key(const std::filesystem::path& root, std::string_view channel, std::string_view platform,
                            const std::string& key_pem, bool allow_other_key, std::string_view hint) {
  if (allow_other_key) return {};
  const auto path = root / channel / feed_name(platform);
  if (!platform::entry_exists(path)) return {};
  UPD_TRY_ASSIGN(std::string public_key, format::public_key_of(key_pem));
  auto document = platform::read_file(path);
  if (!document) return fail_with_context(fmt::format("read feed {}", path_text(path)), document.error());
  auto signature = platform::read_file(path.string() + ".sig");
  if (signature && format::verify_signature({public_key}, *document, *signature)) return {};
  return fail(fmt::format("{}/{} is signed with another key than --key{}", channel, feed_name(platform), hint));
}

bool same_content(const format::Manifest& a, const format::Manifest& b) {
  if (a.version != b.version || a.prefix != b.prefix || a.platform != b.platform || a.electron != b.electron ||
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

Result<void> check_build_content(const std::filesystem::path& root, const format::Manifest& manifest) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
    if (!entry.is_directory(ec)) continue;
    const std::string channel = entry.path().filename().string();
    const auto path = entry.path() / manifest_name(manifest.build, manifest.platform);
    if (!platform::entry_exists(path)) continue;
    UPD_TRY_ASSIGN(auto stored, read_manifest(root, channel, manifest.build, manifest.platform));
    if (!same_content(stored.manifest, manifest))
      return fail(fmt::format("build {} of {} was published in {} with other content; a build number names one "
                              "content for ever: publish it under a new build number",
                              manifest.build, manifest.platform, channel));
  }
  return {};
}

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
  return highest;
}

std::uint64_t fresh_download(const format::Manifest& manifest) {
  std::set<std::string_view> seen;
  std::uint64_t bytes = 0;
  for (const auto& file : manifest.files)
    for (const auto& chunk : file.chunks)
      if (seen.insert(chunk.hash).second) bytes += chunk.zsize;
  return bytes;
}

void set_latest(format::Feed& feed, const format::Manifest& manifest, std::string_view manifest_text,
                std::optional<std::string> notes, bool critical) {
  if (feed.latest && feed.latest->build != manifest.build) {
    const auto& old = *feed.latest;
    feed.history.insert(feed.history.begin(), format::HistoryEntry{old.build, old.version, old.date, old.notes});
  }
  std::erase_if(feed.history, [&](const format::HistoryEntry& h) { return h.build == manifest.build; });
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
  if (critical && (!feed.critical_since || *feed.critical_since < manifest.build))
    feed.critical_since = manifest.build;
}

std::int64_t now_seconds() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string expiry_in_days(std::uint32_t days) {
  return format::format_utc_timestamp(now_seconds() + std::int64_t{days} * 86400);
}

}  // namespace upd::publisher
