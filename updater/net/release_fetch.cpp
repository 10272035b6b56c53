#include "updater/net/release_fetch.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "format/feed.h"
#include "format/manifest.h"
#include "format/node_files.h"
#include "format/signature.h"
#include "format/utf8.h"
#include "format/windows_names.h"
#include "platform/file_names.h"

namespace upd::engine {

Result<void> verify_signed_document(NodeSet& nodes, std::string_view path, std::string_view document,
                                    const std::vector<std::string>& keys) {
  UPD_TRY_ASSIGN(std::string signature, nodes.fetch(format::signature_path(path)));
  if (!format::is_valid_utf8(signature)) return fail(fmt::format("{}.sig: not utf-8", path));
  if (!format::verify_signature(keys, document, signature))
    return fail(fmt::format("{}: signature verification failed (untrusted or tampered)", path));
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
  return std::optional<format::Feed>(std::move(feed));
}

Result<format::Manifest> fetch_manifest(NodeSet& nodes, std::string_view channel, std::string_view manifest_name,
                                        std::uint64_t expected_build, std::string_view platform,
                                        const std::vector<std::string>& keys) {
  const std::string path = fmt::format("{}/{}", channel, manifest_name);
  UPD_TRY_ASSIGN(std::string body, nodes.fetch(path));
  UPD_TRY(verify_signed_document(nodes, path, body, keys));
  UPD_TRY_ASSIGN(auto manifest, format::parse_manifest(body, manifest_name, expected_build, platform));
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

}  // namespace upd::engine
