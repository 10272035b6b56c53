// `rclone serve {kind}` of a folder on 127.0.0.1, for tests that upload to a remote
// or read what was uploaded: "webdav" (which keeps no file times) or "http".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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

// s3rver (a Node.js S3 stand-in that scripts/install-deps keeps outside the checkout)
// serving a folder on 127.0.0.1, with the bucket "updates" made at start, for upload
// tests against rclone's S3 backend.
class S3Server {
 public:
  // The s3rver program: $UPD_S3RVER, else s3rver.js below $UPD_TEST_TOOLS or
  // ${XDG_CACHE_HOME:-$HOME/.cache}/quolatalk-test-tools. Nothing (and `why` set)
  // when it or node is missing.
  static std::optional<std::filesystem::path> find(std::string* why);

  // Starts it and waits (up to ten seconds) until it accepts connections.
  S3Server(const std::filesystem::path& script, const std::filesystem::path& folder);
  // The on-the-fly rclone remote for `path` in the bucket ("updates/{path}").
  std::string remote(const std::string& path) const;

 private:
  std::uint16_t port_;
  BackgroundProgram program_;
};

// What an rclone client of S3Server needs on top of this environment: no custom CA
// bundle (a bundle set for the machine's HTTPS stops rclone's S3 client on plain HTTP).
ProgramOptions s3_client_options();

}  // namespace upd::test
