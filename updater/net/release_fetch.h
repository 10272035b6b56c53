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
// for then). A feed whose signed `expires` time has passed is refused: an old feed
// served again must not hide newer builds. Errors: network errors, signature errors,
// parse_feed's messages, "{name}: feed expired at {expires}".
[[nodiscard]] Result<std::optional<format::Feed>> fetch_feed(NodeSet& nodes, std::string_view channel,
                                                             std::string_view platform,
                                                             const std::vector<std::string>& keys);

// A build's manifest, verified, validated and checked against the expected build, the
// platform and, when the manifest names one, the channel ("{name}: channel '{}' !=
// requested '{}'": another channel's signed manifest served in this one). A missing
// manifest is an error ("GET {}: http 404").
[[nodiscard]] Result<format::Manifest> fetch_manifest(NodeSet& nodes, std::string_view channel,
                                                      std::string_view manifest_name, std::uint64_t expected_build,
                                                      std::string_view platform,
                                                      const std::vector<std::string>& keys);

// The manifest a feed's latest entry names, as above, and, when the entry carries a
// `manifest_hash`, only the exact document it pins ("{name}: manifest hash {} !=
// feed's {}", checked before anything else).
[[nodiscard]] Result<format::Manifest> fetch_manifest(NodeSet& nodes, std::string_view channel,
                                                      const format::FeedLatest& latest, std::string_view platform,
                                                      const std::vector<std::string>& keys);

}  // namespace upd::engine
