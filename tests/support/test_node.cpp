#include "tests/support/test_node.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>

#include "tests/support/temp_dir.h"

namespace upd::test {
namespace {

constexpr std::string_view kBasePath = "/v2/updates/";
// Default piece size, 65536 bytes, used for both file bodies and oversized filler.
constexpr std::size_t kPiece = 64 * 1024;

// Strips every leading '/', e.g. "//stable/a" becomes "stable/a", so fault keys match the paths
// that handle() derives.
std::string normalise(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(path);
}

// Counted fields use 0 for off and kAlways (-1) for unlimited; status is used only while
// status_times lasts, and a set oversize replaces the file body.
struct Fault {
  std::chrono::milliseconds delay{0};
  std::chrono::milliseconds stall{0};
  std::size_t trickle_piece = 0;
  std::chrono::milliseconds trickle_every{0};
  int status = 0;
  int status_times = 0;
  int corrupt_times = 0;
  int truncate_times = 0;
  std::optional<std::size_t> oversize;
};

// Takes one use of a counted fault; kAlways never runs out.
bool take(int& times) {
  // Example: times 2 gives true (now 1), true (now 0), then false ever after; a negative count is
  // never decremented.
  if (times == 0) return false;
  if (times > 0) --times;
  return true;
}

// The file below `root` that `rel` names, or nothing for folders, missing files and
// any path with an empty, "." or ".." segment.
std::optional<std::filesystem::path> resolve(const std::filesystem::path& root, const std::string& rel) {
  // Example "a/b": segment "a", start 2; then end is clamped to 3, segment "b", start 4 ends the
  // loop. A trailing '/' gives a final empty segment, so "a/" is refused.
  if (rel.empty()) return std::nullopt;
  std::filesystem::path out = root;
  std::size_t start = 0;
  while (start <= rel.size()) {
    const std::size_t end = std::min(rel.find('/', start), rel.size());
    const std::string segment = rel.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    out /= segment;
    start = end + 1;
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(out, ec)) return std::nullopt;
  return out;
}

// The library listens with a backlog of 5: more clients connecting at once get
// their SYN dropped and retry a second later. Listening again raises the backlog.
class LoopbackServer : public httplib::Server {
 public:
  // svr_sock_ is the socket the base class has already bound and put into listening; calling
  // listen on it again only updates the backlog.
  void raise_backlog() { ::listen(svr_sock_, SOMAXCONN); }
};

}  // namespace

// The state shared between the TestNode methods and the server threads.
struct TestNode::Impl {
  std::filesystem::path root;
  LoopbackServer server;
  std::thread listener;
  int port = 0;

  mutable std::mutex mutex;
  std::map<std::string, Fault> faults;  // guarded by mutex
  std::vector<Request> log;             // guarded by mutex
  // Atomic because content providers write it on pool threads while oversize_bytes_sent reads it
  // without the mutex.
  std::atomic<std::size_t> filler_sent{0};

  void handle(const httplib::Request& req, httplib::Response& res);
  void serve_file(const std::string& rel, const Fault& fault, bool corrupt, bool truncate,
                  httplib::Response& res);
};

// Faults are looked up only for paths below the base; every other request is logged and answered
// 404.
void TestNode::Impl::handle(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "GET") ADD_FAILURE() << "update node received " << req.method << " " << req.path;
  // rfind at position 0 is a prefix test: "/v2/updates/stable/a" gives rel "stable/a", while
  // "/v2/updates" alone is not below the base.
  const bool below_base = req.path.rfind(kBasePath, 0) == 0;
  const std::string rel = below_base ? req.path.substr(kBasePath.size()) : req.path;

  Fault fault;
  bool fail_now = false, corrupt_now = false, truncate_now = false;
  {
    std::lock_guard lock(mutex);
    log.push_back({rel, std::chrono::steady_clock::now()});
    // Each request uses up one count of every counted fault of its path, including the counts of
    // faults that an earlier fault, such as the status, makes unused.
    if (auto it = faults.find(rel); below_base && it != faults.end()) {
      fail_now = take(it->second.status_times);
      corrupt_now = take(it->second.corrupt_times);
      truncate_now = take(it->second.truncate_times);
      // Copied so the lock can be released before any sleeping or sending.
      fault = it->second;
    }
  }
  // Sleeping outside the lock lets other requests and fault changes proceed meanwhile.
  if (fault.delay.count() > 0) std::this_thread::sleep_for(fault.delay);
  if (!below_base) {
    res.status = 404;
    return;
  }
  if (fail_now) {
    res.status = fault.status;
    return;
  }
  if (fault.oversize) {
    const std::size_t total = *fault.oversize;
    // The provider is called again with offset equal to the bytes sent so far; for total 100000 it
    // writes 65536, then 34464, then calls done().
    res.set_chunked_content_provider("application/octet-stream", [this, total](std::size_t offset,
                                                                               httplib::DataSink& sink) {
      if (offset >= total) {
        sink.done();
        return true;
      }
      const std::string piece(std::min(kPiece, total - offset), 'x');
      // A failed write means the client went away; returning false stops production, so
      // filler_sent counts only pieces that were written.
      if (!sink.write(piece.data(), piece.size())) return false;
      filler_sent += piece.size();
      return true;
    });
    return;
  }
  serve_file(rel, fault, corrupt_now, truncate_now, res);
}

void TestNode::Impl::serve_file(const std::string& rel, const Fault& fault, bool corrupt, bool truncate,
                                httplib::Response& res) {
  const auto file = resolve(root, rel);
  if (!file) {
    res.status = 404;
    return;
  }
  // Shared because the provider lambda is copied and runs after this function has returned.
  auto body = std::make_shared<std::string>(read_text(*file));
  if (corrupt) {
    // Example: a 5-byte body has byte 2 inverted; an empty body first gets one byte, which is then
    // inverted.
    if (body->empty()) body->push_back('\x01');
    (*body)[body->size() / 2] = static_cast<char>(~(*body)[body->size() / 2]);
  }
  // Example: a 10-byte file declares length 10 but only offsets 0 to 4 are sent.
  const std::size_t send = truncate ? body->size() / 2 : body->size();
  const auto stall = fault.stall;
  const std::size_t piece = fault.trickle_piece > 0 ? fault.trickle_piece : kPiece;
  const auto every = fault.trickle_every;
  res.set_content_provider(body->size(), "application/octet-stream",
                           [body, send, stall, piece, every](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             // Stall happens only before the first piece of the body.
                             if (offset == 0 && stall.count() > 0) std::this_thread::sleep_for(stall);
                             // Returning false closes the connection short of the declared length.
                             if (offset >= send) return false;
                             const std::size_t n = std::min(piece, send - offset);
                             if (!sink.write(body->data() + offset, n)) return false;
                             if (every.count() > 0) std::this_thread::sleep_for(every);
                             return true;
                           });
}

// Binds, raises the backlog and starts the accept loop on its own thread; it returns only once the
// server is running.
TestNode::TestNode(std::filesystem::path root) : impl_(std::make_unique<Impl>()) {
  impl_->root = std::move(root);
  std::filesystem::create_directories(impl_->root);
  auto& server = impl_->server;
  // Clients keep connections alive, each holding a server thread; leave room for many.
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // A one-second keep-alive timeout lets idle connections give their threads back quickly.
  server.set_keep_alive_timeout(1);
  server.set_tcp_nodelay(true);  // head and body go out in separate writes
  auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    impl->handle(req, res);
  };
  // Every method is routed to handle() so that a non-GET request reaches its ADD_FAILURE instead
  // of the library's own answer.
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  server.Options(".*", handler);
  // Port 0 lets the system pick a free one; the result is the chosen port, or a value of zero or
  // less on failure.
  impl_->port = server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("test node: cannot bind a loopback port");
  server.raise_backlog();
  impl_->listener = std::thread([impl = impl_.get()] { impl->server.listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so wait for it.
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Stops the server first and then joins, so no handler is still using Impl when impl_ is
// destroyed.
TestNode::~TestNode() {
  impl_->server.stop();
  impl_->listener.join();
}

std::string TestNode::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/v2/updates";
}

const std::filesystem::path& TestNode::root() const { return impl_->root; }

void TestNode::put(std::string_view path, std::string_view bytes) const {
  write_text(impl_->root / normalise(path), bytes);
}

// Changes only the status fields; other faults set for the path stay in place, and operator[]
// creates an empty entry when none exists.
void TestNode::fail(std::string_view path, int status, int times) {
  std::lock_guard lock(impl_->mutex);
  auto& fault = impl_->faults[normalise(path)];
  fault.status = status;
  fault.status_times = times;
}

void TestNode::delay(std::string_view path, std::chrono::milliseconds wait) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults[normalise(path)].delay = wait;
}

void TestNode::stall_body(std::string_view path, std::chrono::milliseconds wait) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults[normalise(path)].stall = wait;
}

void TestNode::trickle(std::string_view path, std::size_t piece, std::chrono::milliseconds every) {
  std::lock_guard lock(impl_->mutex);
  auto& fault = impl_->faults[normalise(path)];
  fault.trickle_piece = piece;
  fault.trickle_every = every;
}

void TestNode::corrupt(std::string_view path, int times) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults[normalise(path)].corrupt_times = times;
}

void TestNode::truncate(std::string_view path, int times) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults[normalise(path)].truncate_times = times;
}

void TestNode::oversize(std::string_view path, std::size_t bytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults[normalise(path)].oversize = bytes;
}

// The request log is kept.
void TestNode::clear_faults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
}

std::vector<TestNode::Request> TestNode::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

// The argument is normalised the same way as fault keys and matched exactly against logged paths.
int TestNode::request_count(std::string_view path) const {
  const std::string key = normalise(path);
  std::lock_guard lock(impl_->mutex);
  return static_cast<int>(std::count_if(impl_->log.begin(), impl_->log.end(),
                                        [&](const Request& r) { return r.path == key; }));
}

std::size_t TestNode::oversize_bytes_sent() const { return impl_->filler_sent.load(); }

}  // namespace upd::test
