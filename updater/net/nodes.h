// The update nodes: HTTP(S) servers that publish feeds, manifests and chunks below a
// base URL such as "https://<host>/v2/updates". All network access goes through a
// NodeSet, which tries its nodes in turn and retries with back-off:
//
//   attempts = max(4, nodes); each attempt asks node `current % nodes`.
//   transport error, 5xx, unreadable body   retry: the next node at once while some
//                                           node is untried, then after 1 s, 3 s, 9 s
//   404                                     absent, no other node is asked
//   any other non-2xx                       fails at once
//
// A failing attempt moves the shared `current` index on by one (compare-and-swap from
// the index it used), so later requests of the process skip a node that just failed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/http_client.h"

namespace upd::engine {

// No response body is held in memory beyond this size.
inline constexpr std::size_t kMaxBodyBytes = 16'777'216;
// A request that moves less than 1 KiB/s for 20 s is a failed attempt, and the
// retry rules above take over (the next node, or a wait): without it a node that
// trickles bytes holds each of the four download workers for the full 120 s per
// chunk. 1 KiB/s is far below any link worth waiting for, even shared by four
// workers; 20 s rides out a short outage such as a Wi-Fi hand-over.
inline constexpr platform::HttpTimeouts kNodeTimeouts{std::chrono::seconds(10), std::chrono::seconds(120), 1024,
                                                      std::chrono::seconds(20)};
inline constexpr platform::HttpTimeouts kProbeTimeouts{std::chrono::seconds(5), std::chrono::seconds(8)};

// A base URL without its trailing '/'.
std::string trim_node_url(std::string_view base);
// "{base}/{path}" with exactly one '/' between them, whatever slashes either brings.
std::string node_url(std::string_view base, std::string_view path);

struct ProbeResult {
  enum class Outcome { Answered, Absent, Failed };
  Outcome outcome = Outcome::Failed;
  std::chrono::nanoseconds elapsed{0};  // for Answered: time to the response head
};

// The nodes reordered: Answered by ascending time (list order between equal times),
// then Absent, then Failed, each in list order. `results` matches `nodes` by index.
std::vector<std::string> order_nodes(const std::vector<std::string>& nodes,
                                     const std::vector<ProbeResult>& results);

// Probes every node's feed at once, one thread per node (5 s connect, 8 s overall,
// body never read), and returns the nodes fastest first (see order_nodes); logs
// "node select: fastest = {url}". Fails with "no update node responded (tried {n}):
// {urls}" when no node answered at all. Returns after every probe has ended.
[[nodiscard]] Result<std::vector<std::string>> select_nodes(const std::vector<std::string>& nodes,
                                                            std::string_view channel,
                                                            std::string_view platform);

struct NodeSetOptions {
  // How a request waits before a delayed retry; tests replace it. Default: sleeps.
  std::function<void(std::chrono::seconds)> sleep;
  // The requests' timeouts and stall rule; tests shorten them. Default: kNodeTimeouts.
  std::optional<platform::HttpTimeouts> timeouts;
};

// Hears, on the requesting thread, of each further attempt of a request just before
// it waits or goes to the next node: the attempt about to start (2 for the first
// retry) and the most attempts a request makes.
using RetryListener = std::function<void(std::size_t attempt, std::size_t attempts)>;

// Thread-safety: fetch_optional, fetch and fetch_chunk may run on many threads at
// once; they share the client and the `current` index. A waiting retry blocks only
// its own thread.
class NodeSet {
 public:
  // `nodes` in the order to try them (trailing '/' removed); `current` starts at 0.
  explicit NodeSet(std::vector<std::string> nodes, NodeSetOptions options = {});
  NodeSet(const NodeSet&) = delete;
  NodeSet& operator=(const NodeSet&) = delete;

  const std::vector<std::string>& nodes() const { return nodes_; }
  // Set before any request runs; requests made afterwards tell `listener` of their retries.
  void set_retry_listener(RetryListener listener) { retry_listener_ = std::move(listener); }
  const RetryListener& retry_listener() const { return retry_listener_; }
  std::size_t current() const { return current_.load(); }

  // The whole body of `path` (a leading '/' is ignored), or nothing when the node
  // answered 404. Errors: "GET {path}: {last failure} (after {n} attempts across {m}
  // node(s))" once retries are spent, where a failure is "network: {}", "read body:
  // {}" or "http {status}"; "GET {url}: http {status}" at once for other statuses.
  // Logs a WARN line before each further attempt. A body longer than
  // `max_body_bytes` (at most kMaxBodyBytes) is abandoned at the first byte past it
  // and counts as unreadable ("read body: body larger than {n} bytes").
  // `watch` (optional) hears of the body's bytes as they arrive, on every attempt;
  // once its stop flag holds, the request ends within a second with "download
  // cancelled" and is not retried.
  [[nodiscard]] Result<std::optional<std::string>> fetch_optional(std::string_view path,
                                                                  std::size_t max_body_bytes = kMaxBodyBytes,
                                                                  const platform::HttpWatch* watch = nullptr);

  // As fetch_optional, with 404 as the error "GET {path}: http 404".
  [[nodiscard]] Result<std::string> fetch(std::string_view path, std::size_t max_body_bytes = kMaxBodyBytes,
                                          const platform::HttpWatch* watch = nullptr);

  // The chunk file of `hash` (64 lower-case hex characters) exactly as served, still
  // compressed, once it has been seen to be exactly `zsize` bytes long (the size the
  // signed manifest gives) and to decompress (to at most format::kMaxChunkSize bytes)
  // to content with that BLAKE3 hash. The request stops reading past `zsize` bytes, so
  // a padded file costs no more than that ("read body: body larger than {zsize}
  // bytes", retried like any unreadable body). A file that fails the check is fetched
  // once more (WARN "chunk {}: {}; re-downloading once"); a second failure gives
  // "chunk {}: {} (after re-download)" with "size {} != signed zsize {}", "zstd decode
  // failed: {}" or "hash mismatch (got {})". Errors of fetch are returned as they
  // are. Any other `hash` fails with "invalid chunk hash {hash}" before a request is
  // made. `watch` as for fetch_optional (a re-download is heard of again).
  // With `decoded`, the checked content is left there too (its storage reused), for a
  // caller that uses it at once instead of decoding the file again.
  [[nodiscard]] Result<std::string> fetch_chunk(std::string_view hash, std::uint64_t zsize,
                                                const platform::HttpWatch* watch = nullptr,
                                                std::string* decoded = nullptr);

 private:
  std::vector<std::string> nodes_;
  NodeSetOptions options_;
  platform::HttpClient client_;
  std::atomic<std::size_t> current_{0};
  RetryListener retry_listener_;
};

}  // namespace upd::engine
