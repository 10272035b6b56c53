#include "publisher/node_server.h"

#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "platform/confined_read.h"
#include "platform/listen_socket.h"

namespace upd::publisher {
namespace {

// An IPv6 address goes in brackets in a URL (and before ":port").
std::string url_host(const std::string& host) {
  return host.find(':') != std::string::npos ? fmt::format("[{}]", host) : host;
}

}  // namespace

struct NodeServer::Impl {
  std::filesystem::path root;
  httplib::Server server;
  std::thread thread;
  std::string host;
  int port = 0;
};

NodeServer::NodeServer(std::filesystem::path root) : impl_(std::make_unique<Impl>()) {
  impl_->root = std::move(root);
  auto& server = impl_->server;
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
    if (!request.path.starts_with(prefix)) {
      response.status = 404;
      return;
    }
    auto file = platform::read_file_beneath(impl_->root, std::string_view(request.path).substr(prefix.size()));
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
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace upd::publisher
