/*
 * Implements the timed socket calls on POSIX descriptors carried in a std::uintptr_t. The waits
 * poll one descriptor for one event. recv and send are retried only when a signal interrupts them.
 * The address queries fill ip and port from getpeername or getsockname through one shared helper.
 */
#include "platform/connection_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace upd::platform {
namespace {

int fd_of(std::uintptr_t socket) { return static_cast<int>(socket); }

SocketWait wait_for(std::uintptr_t socket, short events, std::chrono::milliseconds timeout) {
  pollfd entry{fd_of(socket), events, 0};
  for (;;) {
    // A negative timeout is clamped to 0, so poll only checks and returns at once; -1 would make
    // it wait without limit.
    const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(0, timeout.count())));
    if (ready > 0) return SocketWait::Ready;  // an error or hang-up is seen by the next recv/send
    if (ready == 0) return SocketWait::TimedOut;
    // After an interrupting signal, poll is called again with the full timeout.
    if (errno != EINTR) return SocketWait::Failed;
  }
}

void address_of(const sockaddr_storage& address, std::string& ip, int& port) {
  // Zero-filled, so an unknown family leaves ip empty; port then keeps the 0 that socket_address
  // set.
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

// The address `query` (getpeername or getsockname) gives for the socket.
void socket_address(int (*query)(int, sockaddr*, socklen_t*), std::uintptr_t socket, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ip.clear();
  port = 0;
  if (query(fd_of(socket), reinterpret_cast<sockaddr*>(&address), &length) == 0) address_of(address, ip, port);
}

}  // namespace

SocketWait wait_readable(std::uintptr_t socket, std::chrono::milliseconds timeout) {
  return wait_for(socket, POLLIN, timeout);
}

SocketWait wait_writable(std::uintptr_t socket, std::chrono::milliseconds timeout) {
  return wait_for(socket, POLLOUT, timeout);
}

std::ptrdiff_t receive_some(std::uintptr_t socket, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(fd_of(socket), buffer, size, 0);
    if (n >= 0 || errno != EINTR) return n;
  }
}

std::ptrdiff_t send_some(std::uintptr_t socket, const char* bytes, std::size_t size) {
  for (;;) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
    const ssize_t n = ::send(fd_of(socket), bytes, size, MSG_NOSIGNAL);
    if (n >= 0 || errno != EINTR) return n;
  }
}

void peer_address(std::uintptr_t socket, std::string& ip, int& port) { socket_address(::getpeername, socket, ip, port); }

void local_address(std::uintptr_t socket, std::string& ip, int& port) { socket_address(::getsockname, socket, ip, port); }

// shutdown ends both directions of the connection itself, so the peer sees the end even if another
// descriptor still refers to the socket. close then frees this descriptor.
void close_connection(std::uintptr_t socket) {
  ::shutdown(fd_of(socket), SHUT_RDWR);
  ::close(fd_of(socket));
}

}  // namespace upd::platform
