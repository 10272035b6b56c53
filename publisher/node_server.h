// A static development update node: serves a node folder below "/v2/updates" over
// plain HTTP on loopback, for trying the updater locally. It answers GET only,
// gives 404 for whatever is missing, 405 for HEAD and every other method, lists no directories, and never serves a file
// outside the folder ("..", links and odd names are refused).
//
// Thread-safety: start() and stop() from one thread; requests are served on the
// server's own threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/result.h"

namespace upd::publisher {

inline constexpr const char* kNodeBasePath = "/v2/updates";

class NodeServer {
 public:
  explicit NodeServer(std::filesystem::path root);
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
