#include "format/trust.h"

#include <algorithm>

namespace upd::format {
namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

bool is_hex_key(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

std::vector<std::string> parse_key_list(std::string_view text) {
  std::vector<std::string> keys;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    line = trim(line.substr(0, line.find('#')));
    if (is_hex_key(line)) keys.emplace_back(line);
  }
  return keys;
}

Result<TrustConfig> resolve_trust_from(std::string_view builtin_keys, const std::vector<std::string>& builtin_node_urls,
                                       const std::optional<std::string>& base_url,
                                       const std::vector<std::string>& pubkeys) {
  std::vector<std::string> keys = parse_key_list(builtin_keys);
  if (base_url) {
    if (pubkeys.empty())
      return fail("--base-url given without --pubkey: pass both for a dev server, or neither for production");
    return TrustConfig{{*base_url}, pubkeys};
  }
  if (!pubkeys.empty())
    return fail("--pubkey given without --base-url: pass both for a dev server, or neither for production");
  if (keys.empty())
    return fail("no trusted update keys configured (see DEPLOY.md); refusing to fetch updates without a trust anchor");
  return TrustConfig{builtin_node_urls, std::move(keys)};
}

Result<TrustConfig> resolve_trust(const std::optional<std::string>& base_url, const std::vector<std::string>& pubkeys) {
  return resolve_trust_from(builtin_key_list(), builtin_nodes(), base_url, pubkeys);
}

}  // namespace upd::format
