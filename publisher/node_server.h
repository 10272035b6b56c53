// A static development update node: serves a node folder below "/v2/updates" over
// plain HTTP, for trying the updater locally. It answers GET only, gives 404 for
// whatever is missing, 405 for HEAD and every other method, lists no directories,
// and serves only the node's own kinds of files (feeds, manifests, notes, their
// signatures, chunks and patches; see is_node_file): a signing key, a dotfile or a
// temporary file left in the folder is 404, and so is any name that leaves the
// folder ("..", links, odd names).
//
// `--bind` can expose it beyond loopback, so no client can hold it up: connections
// are served concurrently (up to `connections` at once, more wait for a free one),
// a request's head must arrive within `request_time` of its first byte (a client
// that trickles it is cut off), and every wait for a read or a write ends after
// `io_timeout`.
//
// Thread-safety: start() and stop() from one thread; requests are served on the
// server's own threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace upd::publisher {

inline constexpr const char* kNodeBasePath = "/v2/updates";

// Whether `relative` ('/'-separated, below the node folder) names one of the node's
// own kinds of files, the only ones a node hands out: a channel's feed, manifest or
// release notes, the ".sig" of one of these, a chunk or a patch. Keys, dotfiles,
// temporary names and anything else the folder holds are not node files.
bool is_node_file(std::string_view relative);

struct NodeServerLimits {
  std::size_t connections = 64;
  std::chrono::milliseconds request_time{10000};
  std::chrono::milliseconds io_timeout{10000};
};

class NodeServer {
 public:
  explicit NodeServer(std::filesystem::path root, NodeServerLimits limits = {});
  ~NodeServer();  // stops the server
  NodeServer(const NodeServer&) = delete;
  NodeServer& operator=(const NodeServer&) = delete;

  // Binds to host:port (port 0: any free port) and starts serving in the background.
  // Errors: "bind {host}:{port}: address in use or not available".
  [[nodiscard]] Result<void> start(const std::string& host, std::uint16_t port);
  // "http://{host}:{port}/v2/updates" once started; an IPv6 host is written in
  // brackets ("http://[::1]:8080/v2/updates"), also in the bind error.
  std::string base_url() const;
  // Blocks until stop() is called from another thread or a signal handler's thread.
  void wait();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace upd::publisher
