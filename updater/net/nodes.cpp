/*
 * Reaches the update nodes over HTTP. select_nodes probes every node's feed in parallel and lets
 * order_nodes put the fastest first. A NodeSet then serves fetch_optional, fetch and fetch_chunk
 * by walking its nodes with retries and waits: fetch builds on fetch_optional, and fetch_chunk
 * builds on fetch plus a size, decode and hash check. All requests of one NodeSet share its HTTP
 * client and the atomic current index, which a failing attempt advances.
 */
#include "updater/net/nodes.h"

#include <algorithm>
#include <array>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "format/blake3_hash.h"
#include "format/chunk_codec.h"
#include "format/chunk_store.h"
#include "format/node_files.h"
#include "updater/base/log.h"

namespace upd::engine {
namespace {

// Drops every leading '/', not just one, so "//chunks/x" becomes "chunks/x" and node_url never
// joins two slashes.
std::string_view strip_leading_slashes(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return path;
}

// Waits between rounds once every node has been tried, indexed by
// min(attempt - nodes, 2).
constexpr std::array<int, 3> kRetryDelaysSeconds{1, 3, 9};

// Why a served chunk file is unusable, or nothing when it holds `hash`'s content.
// `decoded`, when given, receives the content (whatever the outcome).
std::optional<std::string> check_chunk(std::string_view hash, std::uint64_t zsize, std::string_view file,
                                       std::string* decoded) {
  // Checked before decoding, so a file of the wrong size is reported by its size without running
  // zstd on it.
  if (file.size() != zsize) return fmt::format("size {} != signed zsize {}", file.size(), zsize);
  auto got = [&]() -> Result<std::string> {
    // Without a destination, decoded_chunk_hash yields only the hash; with one, the content is
    // decompressed into `decoded` and hashed from the returned bytes.
    if (!decoded) return format::decoded_chunk_hash(file);
    UPD_TRY_ASSIGN(const auto bytes, format::decompress_chunk_into(file, *decoded));
    return format::blake3_hex(bytes);
  }();
  if (!got) return fmt::format("zstd decode failed: {}", got.error().message);
  if (*got != hash) return fmt::format("hash mismatch (got {})", *got);
  return std::nullopt;
}

ProbeResult probe(const platform::HttpClient& client, const std::string& url) {
  auto head = client.get_head(url);
  if (!head) return {ProbeResult::Outcome::Failed, {}};
  // Only the response head is asked for. Any 2xx counts as answered, with its time to the head. A
  // 404 means the node is up but lacks the feed, and any other status or a transport error is
  // Failed.
  if (head->status >= 200 && head->status <= 299) return {ProbeResult::Outcome::Answered, head->elapsed};
  if (head->status == 404) return {ProbeResult::Outcome::Absent, {}};
  return {ProbeResult::Outcome::Failed, {}};
}

}  // namespace

std::string trim_node_url(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

std::string node_url(std::string_view base, std::string_view path) {
  return fmt::format("{}/{}", trim_node_url(base), strip_leading_slashes(path));
}

std::vector<std::string> order_nodes(const std::vector<std::string>& nodes,
                                     const std::vector<ProbeResult>& results) {
  std::vector<std::size_t> order(nodes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The rank is the enum's declared order (Answered 0, Absent 1, Failed 2), so ranks alone sort
  // the three groups.
  auto rank = [&](std::size_t i) { return static_cast<int>(results[i].outcome); };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    // Times are compared only among Answered nodes; for the rest, false keeps them equal and
    // stable_sort keeps list order. For example, Failed, Answered 40 ms, Answered 12 ms gives the
    // 12 ms node, the 40 ms node, then the Failed one.
    if (results[a].outcome == ProbeResult::Outcome::Answered) return results[a].elapsed < results[b].elapsed;
    return false;
  });
  std::vector<std::string> ordered;
  ordered.reserve(nodes.size());
  for (std::size_t i : order) ordered.push_back(nodes[i]);
  return ordered;
}

Result<std::vector<std::string>> select_nodes(const std::vector<std::string>& nodes, std::string_view channel,
                                              std::string_view platform) {
  const std::string path = format::feed_path(channel, platform);
  const platform::HttpClient client(kProbeTimeouts, kMaxBodyBytes);
  // Every slot starts as Failed, so a probe that never ran or ended abnormally
  // counts as failed.
  std::vector<ProbeResult> results(nodes.size());
  std::vector<std::thread> threads;
  threads.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    try {
      // Each thread gets its own URL by value and writes only its own results slot, so no lock is
      // needed; the client and results captured by reference outlive every thread because all are
      // joined below.
      threads.emplace_back([&client, &results, url = node_url(nodes[i], path), i] {
        try {
          results[i] = probe(client, url);
        } catch (...) {
          results[i] = ProbeResult{};
        }
      });
    } catch (const std::system_error&) {
      // No thread for this node: it stays Failed.
    }
  }
  for (auto& thread : threads) thread.join();

  // An Absent node counts as a response here, so a node answering 404 keeps this from failing. An
  // empty node list also fails here, which leaves `ordered` non-empty for front().
  const bool all_failed = std::all_of(results.begin(), results.end(), [](const ProbeResult& r) {
    return r.outcome == ProbeResult::Outcome::Failed;
  });
  if (all_failed)
    return fail(ErrorKind::Network, fmt::format("no update node responded (tried {}): {}", nodes.size(), fmt::join(nodes, ", ")));

  auto ordered = order_nodes(nodes, results);
  log_info(fmt::format("node select: fastest = {}", ordered.front()));
  return ordered;
}

NodeSet::NodeSet(std::vector<std::string> nodes, NodeSetOptions options)
    : options_(std::move(options)), client_(options_.timeouts.value_or(kNodeTimeouts), kMaxBodyBytes) {
  nodes_.reserve(nodes.size());
  for (const auto& node : nodes) nodes_.push_back(trim_node_url(node));
  if (!options_.sleep) options_.sleep = [](std::chrono::seconds wait) { std::this_thread::sleep_for(wait); };
}

Result<std::optional<std::string>> NodeSet::fetch_optional(std::string_view raw_path, std::size_t max_body_bytes,
                                                           const platform::HttpWatch* watch) {
  const std::string_view path = strip_leading_slashes(raw_path);
  const std::size_t n = nodes_.size();
  if (n == 0) return fail(fmt::format("GET {}: no update node configured", path));
  // At least four attempts even with one node, and one per node when there are more. For example,
  // n = 1 gives four tries of that node with waits of 1, 3 and 9 s, while n = 6 gives six tries
  // and no waits.
  const std::size_t attempts = std::max<std::size_t>(4, n);

  for (std::size_t attempt = 0;; ++attempt) {
    const std::size_t index = current_.load() % n;
    const std::string& node = nodes_[index];
    const std::string url = node_url(node, path);

    // Stop rules: 2xx and 404 end the request; a stop of the watch and other
    // statuses below 500 fail at once; transport errors, unreadable bodies and 5xx
    // are retried. A refused connection or a 5xx: the server is there but does not serve.
    std::string failure;
    ErrorKind failure_kind = ErrorKind::Network;
    auto response = client_.get(url, max_body_bytes, watch);
    if (!response && response.error().kind == platform::HttpError::Kind::Cancelled) {
      return fail("download cancelled");
    } else if (!response) {
      failure = fmt::format("{}: {}", response.error().kind == platform::HttpError::Kind::Body ? "read body" : "network",
                            response.error().message);
      if (response.error().kind == platform::HttpError::Kind::Refused) failure_kind = ErrorKind::Unreachable;
    } else if (response->status >= 200 && response->status <= 299) {
      return std::optional<std::string>(std::move(response->body));
    } else if (response->status == 404) {
      return std::optional<std::string>();
    } else if (response->status >= 500 && response->status <= 599) {
      failure = fmt::format("http {}", response->status);
      failure_kind = ErrorKind::Unreachable;
    } else {
      return fail(fmt::format("GET {}: http {}", url, response->status));
    }

    if (attempt + 1 == attempts)
      return fail(failure_kind,
                  fmt::format("GET {}: {} (after {} attempts across {} node(s))", path, failure, attempts, n));
    if (n >= 2) {
      // Only the first of several requests failing on this node moves the index.
      std::size_t expected = index;
      current_.compare_exchange_strong(expected, (index + 1) % n);
    }
    const std::size_t next = attempt + 1;
    // The listener is told the 1-based number of the coming attempt: after the first failure
    // (attempt 0, next 1), it hears 2 of `attempts`.
    if (retry_listener_) retry_listener_(next + 1, attempts);
    if (next < n) {
      log_warn(fmt::format("GET {} via {}: {}; trying next node", path, node, failure));
    } else {
      // next - n counts the waits already made, capped at 2. For example, with two nodes the third
      // try waits 1 s and the fourth waits 3 s.
      const int delay = kRetryDelaysSeconds[std::min<std::size_t>(next - n, 2)];
      log_warn(fmt::format("GET {} via {}: {}; retry in {}s", path, node, failure, delay));
      options_.sleep(std::chrono::seconds(delay));
      // The watch is checked again after the wait, so a stop during the sleep ends the request
      // instead of starting another attempt.
      if (watch != nullptr && watch->stopped()) return fail("download cancelled");
    }
  }
}

Result<std::string> NodeSet::fetch(std::string_view raw_path, std::size_t max_body_bytes,
                                   const platform::HttpWatch* watch) {
  UPD_TRY_ASSIGN(auto body, fetch_optional(raw_path, max_body_bytes, watch));
  // fetch_optional reports a 404 as an empty optional, which becomes an error here naming the
  // stripped path.
  if (!body) return fail(fmt::format("GET {}: http 404", strip_leading_slashes(raw_path)));
  return std::move(*body);
}

Result<std::string> NodeSet::fetch_chunk(std::string_view hash, std::uint64_t zsize,
                                         const platform::HttpWatch* watch, std::string* decoded) {
  // The hash becomes part of the request path: anything but a content hash is refused.
  if (!format::is_chunk_hash(hash)) return fail(fmt::format("invalid chunk hash {}", hash));
  const std::string path = format::chunk_path(hash);
  // Nothing past the signed size is read: a padded file cannot fill memory or disk.
  const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(zsize, kMaxBodyBytes));
  UPD_TRY_ASSIGN(std::string file, fetch(path, limit, watch));
  auto problem = check_chunk(hash, zsize, file, decoded);
  if (!problem) return file;

  log_warn(fmt::format("chunk {}: {}; re-downloading once", hash, *problem));
  // Only one re-download is made, and it goes through fetch with its own retries; the second check
  // overwrites `decoded` again.
  UPD_TRY_ASSIGN(file, fetch(path, limit, watch));
  problem = check_chunk(hash, zsize, file, decoded);
  if (!problem) return file;
  return fail(ErrorKind::CorruptDownload, fmt::format("chunk {}: {} (after re-download)", hash, *problem));
}

}  // namespace upd::engine
