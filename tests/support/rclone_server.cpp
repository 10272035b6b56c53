#include "tests/support/rclone_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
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

std::string RcloneServer::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

}  // namespace upd::test
