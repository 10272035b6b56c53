#include "tests/support/rclone_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

namespace upd::test {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool accepts_connections(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = loopback(port);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::uint16_t free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

RcloneServer::RcloneServer(const std::string& kind, const std::filesystem::path& folder)
    : port_(free_loopback_port()),
      program_("/usr/bin/rclone", {"serve", kind, folder.string(), "--addr", fmt::format("127.0.0.1:{}", port_)}) {
  for (int i = 0; i < 400 && !accepts_connections(port_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

std::optional<std::filesystem::path> S3Server::find(std::string* why) {
  std::filesystem::path script;
  if (const char* given = std::getenv("UPD_S3RVER"); given && *given) {
    script = given;
  } else {
    std::filesystem::path tools;
    if (const char* t = std::getenv("UPD_TEST_TOOLS"); t && *t)
      tools = t;
    else if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache)
      tools = std::filesystem::path(cache) / "quolatalk-test-tools";
    else if (const char* home = std::getenv("HOME"); home && *home)
      tools = std::filesystem::path(home) / ".cache/quolatalk-test-tools";
    script = tools / "node_modules/s3rver/bin/s3rver.js";
  }
  if (!std::filesystem::exists(script)) {
    *why = fmt::format("s3rver is not installed at {} (scripts/install-deps installs it)", script.string());
    return std::nullopt;
  }
  if (!std::filesystem::exists("/usr/bin/node")) {
    *why = "node is not installed (scripts/install-deps installs it)";
    return std::nullopt;
  }
  return script;
}

S3Server::S3Server(const std::filesystem::path& script, const std::filesystem::path& folder)
    : port_(free_loopback_port()),
      program_("/usr/bin/node", {script.string(), "--directory", folder.string(), "--address", "127.0.0.1", "--port",
                                 std::to_string(port_), "--silent", "--configure-bucket", "updates"}) {
  for (int i = 0; i < 400 && !accepts_connections(port_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

std::string S3Server::remote(const std::string& path) const {
  return fmt::format(
      ":s3,provider=Other,access_key_id=S3RVER,secret_access_key=S3RVER,endpoint='http://127.0.0.1:{}':updates/{}",
      port_, path);
}

ProgramOptions s3_client_options() {
  ProgramOptions options;
  options.env["AWS_CA_BUNDLE"] = std::nullopt;
  return options;
}

std::string RcloneServer::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

}  // namespace upd::test
