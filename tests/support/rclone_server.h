// `rclone serve {kind}` of a folder on 127.0.0.1, for tests that upload to a remote
// or read what was uploaded: "webdav" (which keeps no file times) or "http".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/run_program.h"

namespace upd::test {

// A TCP port on 127.0.0.1 that nothing listens on at the moment of asking.
std::uint16_t free_loopback_port();

class RcloneServer {
 public:
  // Starts the server and waits (up to ten seconds) until it accepts connections.
  RcloneServer(const std::string& kind, const std::filesystem::path& folder);
  // "http://127.0.0.1:{port}".
  std::string url() const;

 private:
  std::uint16_t port_;
  BackgroundProgram program_;
};

}  // namespace upd::test
