#include "updater/net/release_fetch.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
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
#include "updater/base/log.h"

namespace upd::engine {

namespace {

enum class PairCheck { Matches, Mismatch };

// The signature of a fetched document. Mismatch: the signature file is not UTF-8
// text or does not verify the document's bytes. Errors: the signature's fetch.
Result<PairCheck> check_pair(NodeSet& nodes, std::string_view path, std::string_view document,
                             const std::vector<std::string>& keys, std::string& problem) {
  UPD_TRY_ASSIGN(std::string signature, nodes.fetch(format::signature_path(path)));
  if (!format::is_valid_utf8(signature)) {
    problem = fmt::format("{}.sig: not utf-8", path);
    return PairCheck::Mismatch;
  }
  if (!format::verify_signature(keys, document, signature)) {
    problem = fmt::format("{}: signature verification failed (untrusted or tampered)", path);
    return PairCheck::Mismatch;
  }
  return PairCheck::Matches;
}

// How long a feed whose signature does not match waits before it is fetched again.
constexpr std::chrono::seconds kPairRetryWait(1);

}  // namespace

Result<void> verify_signed_document(NodeSet& nodes, std::string_view path, std::string_view document,
                                    const std::vector<std::string>& keys) {
  std::string problem;
  UPD_TRY_ASSIGN(const PairCheck check, check_pair(nodes, path, document, keys, problem));
  if (check == PairCheck::Mismatch) return fail(ErrorKind::Signature, problem);
  return {};
}

Result<std::optional<format::Feed>> fetch_feed(NodeSet& nodes, std::string_view channel, std::string_view platform,
                                               const std::vector<std::string>& keys) {
  const std::string name = format::feed_file_name(platform);
  const std::string path = format::feed_path(channel, platform);
  // A feed and its signature are two files. A node caught between replacing the two,
  // or a cache that holds them apart, serves a pair that does not match for a moment:
  // the pair is fetched again after a short wait (WARN "{problem}; fetching the pair
  // again in 1s"), then from each other node in turn (WARN "{problem}; trying {node}"),
  // and only a pair that never matches is the signature error. Stop rules: a matching
  // pair, an absent feed or a fetch error end at once.
  const auto fetch_pair = [&](NodeSet& from, std::string& body,
                              std::string& problem) -> Result<std::optional<PairCheck>> {
    UPD_TRY_ASSIGN(auto fetched, from.fetch_optional(path));
    if (!fetched) return std::optional<PairCheck>();
    body = std::move(*fetched);
    UPD_TRY_ASSIGN(const PairCheck check, check_pair(from, path, body, keys, problem));
    return std::optional<PairCheck>(check);
  };
  std::string body;
  std::string problem;
  UPD_TRY_ASSIGN(auto check, fetch_pair(nodes, body, problem));
  if (check && *check == PairCheck::Mismatch) {
    log_warn(fmt::format("{}; fetching the pair again in {}s", problem, kPairRetryWait.count()));
    std::this_thread::sleep_for(kPairRetryWait);
    UPD_TRY_ASSIGN(check, fetch_pair(nodes, body, problem));
  }
  const std::size_t count = nodes.nodes().size();
  for (std::size_t step = 1; step < count && check && *check == PairCheck::Mismatch; ++step) {
    const std::string& node = nodes.nodes()[(nodes.current() + step) % count];
    log_warn(fmt::format("{}; trying {}", problem, node));
    NodeSet other({node});
    std::string other_body;
    std::string other_problem;
    UPD_TRY_ASSIGN(const auto other_check, fetch_pair(other, other_body, other_problem));
    if (other_check && *other_check == PairCheck::Matches) {
      body = std::move(other_body);
      check = PairCheck::Matches;
    }
  }
  if (!check) return std::optional<format::Feed>{};
  if (*check == PairCheck::Mismatch) return fail(ErrorKind::Signature, problem);
  UPD_TRY_ASSIGN(auto feed, format::parse_feed(body, name, channel, platform));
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
