// The Windows HTTP client (WinHTTP) against a loopback server of its own that paces
// the body: the stall rule of HttpTimeouts ends a silent or trickling transfer after
// the stall window, long before the overall deadline.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/http_client.h"

namespace upd::platform {
namespace {

using namespace std::chrono_literals;

// Answers one request: a head naming `length` bytes, then `pieces` pieces of `piece`
// bytes each `gap` apart, then silence (the connection held open) until it is dropped.
class PacedServer {
 public:
  PacedServer(std::size_t length, std::size_t piece, std::size_t pieces, std::chrono::milliseconds gap)
      : length_(length), piece_(piece), pieces_(pieces), gap_(gap) {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    int size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PacedServer() {
    done_ = true;
    ::closesocket(listener_);  // ends an accept that never came
    thread_.join();
    ::WSACleanup();
  }

  std::string url() const { return fmt::format("http://127.0.0.1:{}/paced", port_); }

 private:
  void serve() {
    const SOCKET client = ::accept(listener_, nullptr, nullptr);
    if (client == INVALID_SOCKET) return;
    char request[4096];
    ::recv(client, request, sizeof request, 0);
    const std::string head = fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", length_);
    ::send(client, head.data(), static_cast<int>(head.size()), 0);
    const std::string piece(piece_, 'p');
    for (std::size_t i = 0; i < pieces_ && !done_; ++i) {
      ::send(client, piece.data(), static_cast<int>(piece.size()), 0);
      std::this_thread::sleep_for(gap_);
    }
    while (!done_) std::this_thread::sleep_for(20ms);
    ::closesocket(client);
  }

  std::size_t length_, piece_, pieces_;
  std::chrono::milliseconds gap_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST(WinHttp, TheStallRuleEndsASilentOrTricklingBodyAfterItsWindow) {
  const HttpTimeouts timeouts{5s, 60s, 1024, 1s};
  struct Case {
    const char* name;
    std::size_t length, piece, pieces;
    std::chrono::milliseconds gap;
    bool fails;
    const char* error;  // part of the message; empty: the system's own text (a timeout)
  };
  const Case cases[] = {
      {"flowing", 64 * 1024, 16 * 1024, 4, 50ms, false, ""},
      {"silent after a first piece", 10'000, 10, 1, 0ms, true, ""},
      {"trickling", 10'000, 8, 1000, 100ms, true, "operation too slow: less than 1024 bytes/s over 1 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacedServer server(c.length, c.piece, c.pieces, c.gap);
    HttpClient client(timeouts, 1 << 20);
    const auto start = std::chrono::steady_clock::now();
    auto response = client.get(server.url());
    const auto took = std::chrono::steady_clock::now() - start;
    if (!c.fails) {
      ASSERT_TRUE(response) << response.error().message;
      EXPECT_EQ(response->body, std::string(c.length, 'p'));
      continue;
    }
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, HttpError::Kind::Body);
    if (c.error[0] != '\0') {
      EXPECT_NE(response.error().message.find(c.error), std::string::npos) << response.error().message;
    }
    EXPECT_LT(took, 5s);  // the window and a read's wait, not the 60 s deadline
  }
}

}  // namespace
}  // namespace upd::platform
