// The HTTP client under the update nodes: plain GET requests over HTTP or HTTPS
// (the system's default certificate store), with a connect timeout and an overall
// timeout per request. Status codes are handed back as they are; redirects are not
// followed and no headers are added beyond the client's defaults.
//
// Requests of one client share the DNS cache and TLS sessions, and reuse the
// connections of earlier requests.
//
// Thread-safety: get and get_head may be called from any number of threads at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <tl/expected.hpp>

namespace upd::platform {

struct HttpTimeouts {
  std::chrono::milliseconds connect;
  std::chrono::milliseconds total;  // connection, request, response head and whole body
  // A transfer that moves fewer than `stall_bytes_per_second` on average over any
  // `stall_window` fails as a timeout. A zero window: no such rule.
  std::size_t stall_bytes_per_second = 0;
  std::chrono::seconds stall_window{0};
};

struct HttpResponse {
  long status = 0;
  std::string body;  // only for 2xx; other statuses are answered without reading their body
};

struct HttpHead {
  long status = 0;
  std::chrono::nanoseconds elapsed{0};  // from just before sending to the arrival of the head
};

struct HttpError {
  enum class Kind {
    Transport,  // no response head: name resolution, TLS, timeout, a connection dropped
    Refused,    // no response head: the host answered, but no server accepted the connection
    Body,       // a 2xx head arrived but its body could not be read whole
    Cancelled,  // the watch's stop flag ended the transfer
  };
  Kind kind = Kind::Transport;
  std::string message;
};

template <class T>
using HttpResult = tl::expected<T, HttpError>;

// Watches one transfer while it runs, on the thread that asked for it. `on_body`
// hears of each piece of a 2xx body as it arrives (its length in bytes). `stop` is
// read as pieces arrive and, on POSIX, at least once a second while none do; once it
// holds, the transfer is abandoned within that second with a Cancelled error. On
// Windows a wait on a silent connection is not interrupted: it ends at the stall window
// of the timeouts (the overall deadline without one), and the stop is seen then.
struct HttpWatch {
  std::function<void(std::size_t)> on_body;
  const std::atomic<bool>* stop = nullptr;

  bool stopped() const { return stop != nullptr && stop->load(); }
};

// The largest limit whose room a body gets at once, before its bytes arrive.
inline constexpr std::size_t kBodyRoomBytes = 8'388'608;

class HttpClient {
 public:
  // `max_body_bytes`: a 2xx body longer than this fails with a Body error as soon as
  // the limit is passed; the transfer is abandoned, not read to its end.
  HttpClient(HttpTimeouts timeouts, std::size_t max_body_bytes);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // GET `url` and read a 2xx body whole.
  [[nodiscard]] HttpResult<HttpResponse> get(const std::string& url) const;
  // The same with a lower limit for this request: a body longer than
  // min(max_body_bytes, client limit) fails with a Body error as soon as the first
  // byte past it arrives. A limit of at most kBodyRoomBytes gets its room with the
  // first body bytes (whatever the response head announces), so that a body whose
  // limit is its exact size (a chunk of a signed manifest) is read without being
  // moved as it grows; a body under a larger limit grows as it arrives.
  // `watch` (optional) follows the body as it arrives and can stop the transfer.
  [[nodiscard]] HttpResult<HttpResponse> get(const std::string& url, std::size_t max_body_bytes,
                                             const HttpWatch* watch = nullptr) const;

  // GET `url` and stop as soon as the response head has arrived: the body is never
  // read. Gives the status and the time taken to the head.
  [[nodiscard]] HttpResult<HttpHead> get_head(const std::string& url) const;

  // Hands back a body whose bytes are of no more use. The next body on this thread
  // that gets its room at once (see get) and fits is read into its memory, instead of
  // into memory the system gives the process page by page. One body is kept per thread
  // (the largest handed back) until the thread ends.
  static void give_back(std::string&& body);
  // Makes `body` (empty) room for `limit` bytes, in a body handed back when one fits:
  // how get gives a body its room at once.
  static void make_room(std::string& body, std::size_t limit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace upd::platform
