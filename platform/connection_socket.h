// One accepted TCP connection of the release tool's development node, read and
// written with time limits, so that a client that sends or reads slowly cannot hold
// a server thread for longer than the server allows.
//
// POSIX: poll(2) before each recv(2)/send(2); send never raises SIGPIPE. Windows
// (not needed: the release tool runs on the build machines) would use WSAPoll.
//
// Thread-safety: each call touches only the given socket.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace upd::platform {

enum class SocketWait { Ready, TimedOut, Failed };

// Waits up to `timeout` until the socket has bytes (or an end) to read, or room to write.
SocketWait wait_readable(std::uintptr_t socket, std::chrono::milliseconds timeout);
SocketWait wait_writable(std::uintptr_t socket, std::chrono::milliseconds timeout);

// One recv/send: the bytes moved, 0 at the peer's end (receive), -1 on an error.
std::ptrdiff_t receive_some(std::uintptr_t socket, char* buffer, std::size_t size);
std::ptrdiff_t send_some(std::uintptr_t socket, const char* bytes, std::size_t size);

// The peer's and the local address of the connection ("" and 0 when unknown).
void peer_address(std::uintptr_t socket, std::string& ip, int& port);
void local_address(std::uintptr_t socket, std::string& ip, int& port);

// Ends the connection both ways and closes the socket.
void close_connection(std::uintptr_t socket);

}  // namespace upd::platform
