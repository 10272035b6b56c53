#include "publisher/node_server.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "platform/confined_read.h"
#include "platform/connection_socket.h"
#include "platform/listen_socket.h"
#include "publisher/node.h"

namespace upd::publisher {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// An IPv6 address goes in brackets in a URL (and before ":port").
std::string url_host(const std::string& host) {
  return host.find(':') != std::string::npos ? fmt::format("[{}]", host) : host;
}

// One connection as the HTTP library reads and writes it. Reads stop at the request's
// deadline as well as after the wait limit, so a head sent one byte at a time still
// ends on time; the read buffer outlives one request (a keep-alive client may send
// the next one at once).
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(socket_t socket, const NodeServerLimits& limits) : socket_(socket), limits_(limits) {}

  void start_request() { deadline_ = Clock::now() + limits_.request_time; }
  bool has_buffered() const { return begin_ < end_; }

  bool is_readable() const override { return has_buffered() || wait_read() == platform::SocketWait::Ready; }
  bool is_writable() const override {
    return platform::wait_writable(handle(), limits_.io_timeout) == platform::SocketWait::Ready;
  }

  ssize_t read(char* ptr, size_t size) override {
    if (!has_buffered()) {
      if (wait_read() != platform::SocketWait::Ready) return -1;
      const auto n = platform::receive_some(handle(), buffer_, sizeof buffer_);
      if (n <= 0) return n;
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const std::size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_ + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return platform::send_some(handle(), ptr, size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { platform::peer_address(handle(), ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { platform::local_address(handle(), ip, port); }
  socket_t socket() const override { return socket_; }

 private:
  std::uintptr_t handle() const { return static_cast<std::uintptr_t>(socket_); }

  platform::SocketWait wait_read() const {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline_ - Clock::now());
    if (left <= milliseconds(0)) return platform::SocketWait::TimedOut;
    return platform::wait_readable(handle(), std::min(left, limits_.io_timeout));
  }

  socket_t socket_;
  const NodeServerLimits& limits_;
  Clock::time_point deadline_ = Clock::now();
  char buffer_[4096];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// The library's server with its connections read through ConnectionStream.
class DeadlineServer final : public httplib::Server {
 public:
  explicit DeadlineServer(const NodeServerLimits& limits) : limits_(limits) {}

  void stop_serving() {
    stopping_ = true;
    stop();
  }

 private:
  static constexpr int kRequestsPerConnection = 100;

  bool process_and_close_socket(socket_t socket) override {
    ConnectionStream stream(socket, limits_);
    bool served = true;
    for (int count = kRequestsPerConnection; count > 0 && !stopping_; --count) {
      if (!stream.has_buffered() && !wait_for_request(socket)) break;
      stream.start_request();
      bool closed = false;
      served = process_request(stream, count == 1, closed, nullptr);
      if (!served || closed) break;
    }
    platform::close_connection(static_cast<std::uintptr_t>(socket));
    return served;
  }

  // An idle keep-alive connection waits for its next request as long as any wait,
  // in short steps so that stopping the server does not wait for it.
  bool wait_for_request(socket_t socket) const {
    constexpr milliseconds kStep(100);
    for (milliseconds waited(0); waited < limits_.io_timeout && !stopping_; waited += kStep) {
      const auto ready = platform::wait_readable(static_cast<std::uintptr_t>(socket), kStep);
      if (ready != platform::SocketWait::TimedOut) return ready == platform::SocketWait::Ready;
    }
    return false;
  }

  const NodeServerLimits& limits_;
  std::atomic<bool> stopping_{false};
};

}  // namespace

namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A channel or platform as it appears in a node: a plain name that is not hidden.
bool node_name(std::string_view name) { return !name.starts_with('.') && check_plain_name("name", name).has_value(); }

// "<channel>/<document>[.sig]" of the node's own documents.
bool is_channel_document(std::string_view channel, std::string_view file) {
  if (!node_name(channel) || channel == "chunks" || channel == "patches") return false;
  if (file.ends_with(".sig")) file.remove_suffix(4);
  if (!file.ends_with(".json")) return false;
  file.remove_suffix(5);
  if (file.starts_with("feed-")) return node_name(file.substr(5));
  if (file.starts_with("notes-")) return all_digits(file.substr(6));
  if (file.starts_with("manifest-")) {
    file.remove_prefix(9);
    const auto dash = file.find('-');
    return dash != std::string_view::npos && all_digits(file.substr(0, dash)) && node_name(file.substr(dash + 1));
  }
  return false;
}

// "chunks/<2 hex>/<hash>.zst" or the same below "patches".
bool is_content_file(std::string_view folder, std::string_view prefix, std::string_view file) {
  if (folder != "chunks" && folder != "patches") return false;
  if (!file.ends_with(".zst")) return false;
  file.remove_suffix(4);
  return file.size() == 64 && lower_hex(file) && file.substr(0, 2) == prefix;
}

}  // namespace

bool is_node_file(std::string_view relative) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', start);
    parts.push_back(relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.size() == 2) return is_channel_document(parts[0], parts[1]);
  if (parts.size() == 3) return is_content_file(parts[0], parts[1], parts[2]);
  return false;
}

struct NodeServer::Impl {
  explicit Impl(NodeServerLimits l) : limits(l), server(limits) {}
  std::filesystem::path root;
  NodeServerLimits limits;
  DeadlineServer server;
  std::thread thread;
  std::string host;
  int port = 0;
};

NodeServer::NodeServer(std::filesystem::path root, NodeServerLimits limits)
    : impl_(std::make_unique<Impl>(limits)) {
  impl_->root = std::move(root);
  auto& server = impl_->server;
  const std::size_t connections = std::max<std::size_t>(1, limits.connections);
  server.new_task_queue = [connections] { return new httplib::ThreadPool(connections); };
  // The library's own options let a second server bind a port that is in use; a node
  // must fail to start instead. Without the option only a quick restart on the same
  // port can fail, so an error here is not fatal.
  server.set_socket_options([](socket_t socket) {
    (void)platform::set_exclusive_listen_address(static_cast<std::uintptr_t>(socket));
  });
  // A response's head and body leave in two writes; without this the second waits
  // for the client's delayed acknowledgement (some 40 ms a request).
  server.set_tcp_nodelay(true);
  const std::string prefix = std::string(kNodeBasePath) + "/";
  auto refuse = [](const httplib::Request&, httplib::Response& response) {
    response.status = 405;
    response.set_header("Allow", "GET");
  };
  server.Get(".*", [this, prefix, refuse](const httplib::Request& request, httplib::Response& response) {
    // The server hands HEAD requests to the GET handlers; a node answers GET only.
    if (request.method != "GET") {
      refuse(request, response);
      return;
    }
    // req.path is already percent-decoded: "%2e%2e" arrives as ".." and is refused below.
    const std::string_view relative =
        request.path.starts_with(prefix) ? std::string_view(request.path).substr(prefix.size()) : std::string_view();
    if (!is_node_file(relative)) {
      response.status = 404;
      return;
    }
    auto file = platform::read_file_beneath(impl_->root, relative);
    if (!file) {
      response.status = 500;
      return;
    }
    if (!*file) {
      response.status = 404;
      return;
    }
    const char* type = request.path.ends_with(".json") ? "application/json" : "application/octet-stream";
    response.set_content(std::move(**file), type);
  });
  server.Post(".*", refuse);
  server.Put(".*", refuse);
  server.Patch(".*", refuse);
  server.Delete(".*", refuse);
  server.Options(".*", refuse);
}

NodeServer::~NodeServer() { stop(); }

Result<void> NodeServer::start(const std::string& host, std::uint16_t port) {
  auto& impl = *impl_;
  impl.host = host;
  impl.port = port == 0 ? impl.server.bind_to_any_port(host) : (impl.server.bind_to_port(host, port) ? port : -1);
  if (impl.port < 0) return fail(fmt::format("bind {}:{}: address in use or not available", url_host(host), port));
  impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
  return {};
}

std::string NodeServer::base_url() const {
  return fmt::format("http://{}:{}{}", url_host(impl_->host), impl_->port, kNodeBasePath);
}

void NodeServer::wait() {
  if (impl_->thread.joinable()) impl_->thread.join();
}

void NodeServer::stop() {
  impl_->server.stop_serving();
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace upd::publisher
