#include "publisher/node_server.h"

#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "platform/confined_read.h"

namespace upd::publisher {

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
  const std::string prefix = std::string(kNodeBasePath) + "/";
  server.Get(".*", [this, prefix](const httplib::Request& request, httplib::Response& response) {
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
  auto refuse = [](const httplib::Request&, httplib::Response& response) {
    response.status = 405;
    response.set_header("Allow", "GET");
  };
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
  if (impl.port < 0) return fail(fmt::format("bind {}:{}: address in use or not available", host, port));
  impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
  return {};
}

std::string NodeServer::base_url() const {
  return fmt::format("http://{}:{}{}", impl_->host, impl_->port, kNodeBasePath);
}

void NodeServer::wait() {
  if (impl_->thread.joinable()) impl_->thread.join();
}

void NodeServer::stop() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace upd::publisher
