#include "updater/net/release_fetch.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "format/blake3_hash.h"
#include "format/feed.h"
#include "format/manifest.h"
#include "format/node_files.h"
#include "format/signature.h"
#include "format/utc_time.h"
#include "format/utf8.h"
#include "format/windows_names.h"
#include "platform/file_names.h"

namespace upd::engine {

Result<void> verify_signed_document(NodeSet& nodes, std::string_view path, std::string_view document,
                                    const std::vector<std::string>& keys) {
  UPD_TRY_ASSIGN(std::string signature, nodes.fetch(format::signature_path(path)));
  if (!format::is_valid_utf8(signature)) return fail(fmt::format("{}.sig: not utf-8", path));
  if (!format::verify_signature(keys, document, signature))
    return fail(ErrorKind::Signature, fmt::format("{}: signature verification failed (untrusted or tampered)", path));
  return {};
}

Result<std::optional<format::Feed>> fetch_feed(NodeSet& nodes, std::string_view channel, std::string_view platform,
                                               const std::vector<std::string>& keys) {
  const std::string name = format::feed_file_name(platform);
  const std::string path = format::feed_path(channel, platform);
  UPD_TRY_ASSIGN(auto body, nodes.fetch_optional(path));
  if (!body) return std::optional<format::Feed>{};
  UPD_TRY(verify_signed_document(nodes, path, *body, keys));
  UPD_TRY_ASSIGN(auto feed, format::parse_feed(*body, name, channel, platform));
  if (feed.expires && format::parse_utc_timestamp(*feed.expires) < format::parse_utc_timestamp(format::utc_timestamp()))
    return fail(fmt::format("{}: feed expired at {}", name, *feed.expires));
  return std::optional<format::Feed>(std::move(feed));
}

namespace {

Result<format::Manifest> fetch_checked_manifest(NodeSet& nodes, std::string_view channel,
                                                std::string_view manifest_name, std::uint64_t expected_build,
                                                std::string_view platform, const std::vector<std::string>& keys,
                                                const std::optional<std::string>& expected_hash) {
  const std::string path = fmt::format("{}/{}", channel, manifest_name);
  UPD_TRY_ASSIGN(std::string body, nodes.fetch(path));
  if (expected_hash) {
    if (const std::string got = format::blake3_hex(body); got != *expected_hash)
      return fail(fmt::format("{}: manifest hash {} != feed's {}", manifest_name, got, *expected_hash));
  }
  UPD_TRY(verify_signed_document(nodes, path, body, keys));
  UPD_TRY_ASSIGN(auto manifest, format::parse_manifest(body, manifest_name, expected_build, platform));
  if (manifest.channel && *manifest.channel != channel)
    return fail(fmt::format("{}: channel '{}' != requested '{}'", manifest_name, *manifest.channel, channel));
  // A name this system cannot hold faithfully would install as another file, or a device.
  if (platform::has_windows_name_rules()) {
    std::vector<std::string> paths;
    paths.reserve(manifest.files.size());
    for (const auto& file : manifest.files) paths.push_back(file.path);
    if (auto names = format::check_windows_names(paths); !names)
      return fail(fmt::format("{}: cannot be installed on this system: {}", manifest_name, names.error().message));
  }
  return manifest;
}

}  // namespace

Result<format::Manifest> fetch_manifest(NodeSet& nodes, std::string_view channel, std::string_view manifest_name,
                                        std::uint64_t expected_build, std::string_view platform,
                                        const std::vector<std::string>& keys) {
  return fetch_checked_manifest(nodes, channel, manifest_name, expected_build, platform, keys, std::nullopt);
}

Result<format::Manifest> fetch_manifest(NodeSet& nodes, std::string_view channel, const format::FeedLatest& latest,
                                        std::string_view platform, const std::vector<std::string>& keys) {
  return fetch_checked_manifest(nodes, channel, latest.manifest, latest.build, platform, keys, latest.manifest_hash);
}

}  // namespace upd::engine
