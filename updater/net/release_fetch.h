// Fetching the signed documents of a channel: the feed and a build's manifest.
// Nothing fetched is parsed before its exact bytes pass the signature check.
//
//   feed       <channel>/feed-<platform>.json      + ".sig"
//   manifest   <channel>/<name from the feed>      + ".sig"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/records.h"
#include "platform/result.h"
#include "updater/net/nodes.h"

namespace upd::engine {


// Checks a fetched document against its signature file "<path>.sig" (fetched with
// NodeSet::fetch). Errors: the fetch's, "{path}.sig: not utf-8",
// "{path}: signature verification failed (untrusted or tampered)".
[[nodiscard]] Result<void> verify_signed_document(NodeSet& nodes, std::string_view path, std::string_view document,
                                                  const std::vector<std::string>& keys);

// The channel's feed, or nothing when the node has none (404; no signature is asked
// for then). Errors: network errors, signature errors, and parse_feed's messages.
[[nodiscard]] Result<std::optional<format::Feed>> fetch_feed(NodeSet& nodes, std::string_view channel,
                                                             std::string_view platform,
                                                             const std::vector<std::string>& keys);

// A build's manifest, verified, validated and checked against the expected build and
// the platform. A missing manifest is an error ("GET {}: http 404").
[[nodiscard]] Result<format::Manifest> fetch_manifest(NodeSet& nodes, std::string_view channel,
                                                      std::string_view manifest_name, std::uint64_t expected_build,
                                                      std::string_view platform,
                                                      const std::vector<std::string>& keys);

}  // namespace upd::engine
