// The trust anchor of a run: which update nodes to ask and which signing keys to
// accept. Production runs use the nodes and keys built into the program; a
// development server always comes with its own key (--base-url with --pubkey).
//
// Thread-safety: pure functions; a TrustConfig is read-only once built.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace upd::format {

inline constexpr std::string_view kUpdateBasePath = "/v2/updates";

struct TrustConfig {
  std::vector<std::string> nodes;  // base URLs of the update nodes, in order
  std::vector<std::string> keys;   // trusted key texts
  bool operator==(const TrustConfig&) const = default;
};

// The key texts of a key list, in line order. Each line is cut at its first '#',
// trimmed, and kept when it is exactly 64 hexadecimal characters (either case);
// every other line is skipped without a message. "\r\n" line ends are accepted.
std::vector<std::string> parse_key_list(std::string_view text);

// The key list and node host names compiled into the program (build options
// UPD_TRUSTED_KEYS_FILE, UPD_NODE_HOST_1, UPD_NODE_HOST_2).
std::string_view builtin_key_list();
std::vector<std::string> builtin_nodes();  // "https://{host}/v2/updates", in order

// Builds the trust anchor from --base-url and every --pubkey (in command-line order):
//   both given: that one node and those keys, unchanged;
//   neither:    the built-in nodes and keys;
// Errors: "--base-url given without --pubkey: pass both for a dev server, or neither for production",
//         "--pubkey given without --base-url: pass both for a dev server, or neither for production",
//         "no trusted update keys configured (see DEPLOY.md); refusing to fetch updates without a trust anchor"
//         (neither given and the built-in list holds no key).
[[nodiscard]] Result<TrustConfig> resolve_trust(const std::optional<std::string>& base_url,
                                                const std::vector<std::string>& pubkeys);

// resolve_trust with the built-in list and nodes given explicitly.
[[nodiscard]] Result<TrustConfig> resolve_trust_from(std::string_view builtin_keys,
                                                     const std::vector<std::string>& builtin_node_urls,
                                                     const std::optional<std::string>& base_url,
                                                     const std::vector<std::string>& pubkeys);

}  // namespace upd::format
