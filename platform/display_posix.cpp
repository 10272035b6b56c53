// Connects to the display servers' sockets the way their client libraries find them
// (libwayland-client, libxcb), without speaking their protocols: a server that
// accepts the connection is there to draw on.
#include "platform/display.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace upd::platform {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// `abstract`: the name lives in Linux's abstract socket namespace.
bool unix_socket_accepts(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;
  // The name must fit in sun_path together with its trailing NUL (file) or leading NUL (abstract);
  // an empty name is refused.
  if (path.empty() || path.size() + offset >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // An abstract name counts its leading NUL but no trailing one; a file path counts its trailing
  // NUL. For "/tmp/.X11-unix/X0" (17 bytes), both give offsetof plus 18.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
  const bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  ::close(fd);
  return accepted;
}

bool tcp_accepts(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool accepted = false;
  // Tries each resolved address in turn and stops at the first that accepts.
  for (addrinfo* a = found; a != nullptr && !accepted; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    accepted = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return accepted;
}

bool wayland_reachable() {
  const auto name = env("WAYLAND_DISPLAY");
  if (!name) return false;
  // An absolute WAYLAND_DISPLAY is the socket path itself. Otherwise it is a name inside
  // XDG_RUNTIME_DIR, and without that directory Wayland counts as unreachable.
  if (name->front() == '/') return unix_socket_accepts(*name, false);
  const auto runtime = env("XDG_RUNTIME_DIR");
  return runtime && unix_socket_accepts(*runtime + "/" + *name, false);
}

bool x_reachable() {
  const auto display = env("DISPLAY");
  if (!display) return false;
  const std::size_t colon = display->rfind(':');
  if (colon == std::string::npos) return true;  // not a form this knows
  std::string host = display->substr(0, colon);
  // Drops everything up to the first '/' of the host part, so "tcp/host" becomes "host".
  if (const std::size_t slash = host.find('/'); slash != std::string::npos) host = host.substr(slash + 1);
  const std::string rest = display->substr(colon + 1);
  const std::size_t digits = rest.find_first_not_of("0123456789");
  const std::string number = rest.substr(0, digits);
  // No display number, more than five digits, or another '/' in the host is a form this does not
  // know, so it counts as reachable. The digit limit also keeps stoi within int.
  if (number.empty() || number.size() > 5 || host.find('/') != std::string::npos) return true;
  const int n = std::stoi(number);
  if (host.empty() || host == "unix") {
    const std::string path = "/tmp/.X11-unix/X" + number;
    // Example: DISPLAY ":1" tries the abstract name /tmp/.X11-unix/X1 first, then the file at that
    // path.
    return unix_socket_accepts(path, true) || unix_socket_accepts(path, false);
  }
  // Example: "host:2.0" connects to TCP port 6002 on host; the screen number after the dot is not
  // used.
  return tcp_accepts(host, 6000 + n);
}

}  // namespace

bool display_reachable() { return wayland_reachable() || x_reachable(); }

}  // namespace upd::platform
