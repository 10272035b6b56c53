#include "platform/http_client.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

namespace upd::platform {
namespace {

// libcurl's global state is set up once per process and never torn down: clients
// may be created and destroyed on any thread at any time.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_success(long status) { return status >= 200 && status <= 299; }

struct BodySink {
  CURL* handle = nullptr;
  std::size_t max_bytes = 0;
  const HttpWatch* watch = nullptr;
  std::string body;
  bool over_limit = false;
};

// Reads a 2xx body into memory. Any other status stops the transfer at its first
// body byte: its body is of no use, and must not hold the request up.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
  if (!is_success(status)) return 0;
  if (n > sink->max_bytes - sink->body.size()) {
    sink->over_limit = true;
    return 0;
  }
  if (sink->watch != nullptr && sink->watch->stopped()) return 0;
  if (sink->body.empty() && sink->max_bytes <= kBodyRoomBytes) HttpClient::make_room(sink->body, sink->max_bytes);
  sink->body.append(data, n);
  if (sink->watch != nullptr && sink->watch->on_body) sink->watch->on_body(n);
  return n;
}

// libcurl calls this as data moves and about once a second while none does: a
// non-zero answer aborts the transfer, so a stop is seen even on a silent connection.
int on_transfer_info(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const HttpWatch*>(user)->stopped() ? 1 : 0;
}

struct HeadSink {
  CURL* handle = nullptr;
  std::chrono::steady_clock::time_point start;
  std::optional<HttpHead> head;
};

// Notes the time at the blank line that ends a final (non-1xx) response head and
// stops the transfer there.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<HeadSink*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line != "\r\n" && line != "\n") return n;
  long status = 0;
  curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return n;
  const auto elapsed = std::chrono::steady_clock::now() - sink->start;
  sink->head = HttpHead{status, std::max(std::chrono::nanoseconds(0), elapsed)};
  return 0;
}

std::size_t refuse_body(char*, std::size_t, std::size_t, void*) { return 0; }

std::string curl_message(CURLcode code, const char* detail) {
  return detail[0] != '\0' ? std::string(detail) : std::string(curl_easy_strerror(code));
}

}  // namespace

struct HttpClient::Impl {
  HttpTimeouts timeouts;
  std::size_t max_body_bytes;

  // DNS cache and TLS sessions are shared by every request through the share
  // object. Live connections are not: this libcurl does not support sharing its
  // connection cache between threads that run transfers at the same time. Each
  // easy handle keeps its own connections instead, and idle handles go back to a
  // pool, so a later request (on any thread) reuses them.
  CURLSH* share = nullptr;  // made with the first handle
  std::once_flag started;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

  std::mutex pool_mutex;
  std::vector<CURL*> idle;  // guarded by pool_mutex

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->share_locks.at(static_cast<std::size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->share_locks.at(static_cast<std::size_t>(data)).unlock();
  }

  CURL* acquire() {
    {
      std::lock_guard guard(pool_mutex);
      if (!idle.empty()) {
        CURL* handle = idle.back();
        idle.pop_back();
        return handle;
      }
    }
    // libcurl is loaded and set up with the first request, not with the client: a
    // run that never goes to the network never loads it.
    std::call_once(started, [this] {
      global_init_once();
      share = curl_share_init();
      curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
      curl_share_setopt(share, CURLSHOPT_USERDATA, this);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    });
    return curl_easy_init();
  }

  void release(CURL* handle) {
    std::lock_guard guard(pool_mutex);
    idle.push_back(handle);
  }

  struct Transfer {
    CURLcode code = CURLE_OK;
    long status = 0;      // 0 when no response head arrived
    std::string message;  // curl's text for `code`
  };

  // A transfer that ended before a response head: a connection that no server
  // accepted is Refused.
  static HttpError transport_failure(const Transfer& done) {
    return HttpError{done.code == CURLE_COULDNT_CONNECT ? HttpError::Kind::Refused : HttpError::Kind::Transport,
                     done.message};
  }

  // One GET on a pooled handle; `configure` installs the transfer's callbacks.
  // Nothing when no handle could be made.
  template <class Configure>
  std::optional<Transfer> run(const std::string& url, Configure configure) {
    Lease lease(*this);
    if (lease.get() == nullptr) return std::nullopt;
    std::array<char, CURL_ERROR_SIZE> errors{};
    prepare(lease.get(), url, errors.data());
    configure(lease.get());
    Transfer done;
    done.code = curl_easy_perform(lease.get());
    curl_easy_getinfo(lease.get(), CURLINFO_RESPONSE_CODE, &done.status);
    done.message = curl_message(done.code, errors.data());
    return done;
  }

  // Options common to every request; `errors` receives curl's detailed message.
  void prepare(CURL* handle, const std::string& url, char* errors) const {
    curl_easy_reset(handle);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_SHARE, share);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);  // timeouts without SIGALRM: safe in threads
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.total.count()));
    if (timeouts.stall_window.count() > 0) {
      curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(timeouts.stall_bytes_per_second));
      curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeouts.stall_window.count()));
    }
    // The system's certificate store (on Windows too, where curl would otherwise
    // look for a bundle file).
    curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errors);
    errors[0] = '\0';
  }

  // One easy handle borrowed from the pool, given back on every path.
  class Lease {
   public:
    explicit Lease(Impl& impl) : impl_(impl), handle_(impl.acquire()) {}
    ~Lease() {
      if (handle_ != nullptr) impl_.release(handle_);
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    CURL* get() const { return handle_; }

   private:
    Impl& impl_;
    CURL* handle_;
  };
};

HttpClient::HttpClient(HttpTimeouts timeouts, std::size_t max_body_bytes) : impl_(std::make_unique<Impl>()) {
  impl_->timeouts = timeouts;
  impl_->max_body_bytes = max_body_bytes;
}

HttpClient::~HttpClient() {
  // No request runs any more: every handle is back in the pool.
  for (CURL* handle : impl_->idle) curl_easy_cleanup(handle);
  if (impl_->share != nullptr) curl_share_cleanup(impl_->share);
}

HttpResult<HttpResponse> HttpClient::get(const std::string& url) const { return get(url, impl_->max_body_bytes); }

HttpResult<HttpResponse> HttpClient::get(const std::string& url, std::size_t max_body_bytes,
                                         const HttpWatch* watch) const {
  const std::size_t limit = std::min(max_body_bytes, impl_->max_body_bytes);
  BodySink sink{nullptr, limit, watch, {}, false};
  const auto done = impl_->run(url, [&](CURL* handle) {
    sink.handle = handle;
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    if (watch != nullptr && watch->stop != nullptr) {
      curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &on_transfer_info);
      curl_easy_setopt(handle, CURLOPT_XFERINFODATA, watch);
      curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    }
  });
  if (!done) return tl::unexpected(HttpError{HttpError::Kind::Transport, "out of memory"});
  if (done->code != CURLE_OK && watch != nullptr && watch->stopped())
    return tl::unexpected(HttpError{HttpError::Kind::Cancelled, "transfer cancelled"});
  if (is_success(done->status)) {
    if (done->code == CURLE_OK) return HttpResponse{done->status, std::move(sink.body)};
    if (sink.over_limit)
      return tl::unexpected(HttpError{HttpError::Kind::Body,
                                      fmt::format("body larger than {} bytes", limit)});
    return tl::unexpected(HttpError{HttpError::Kind::Body, done->message});
  }
  // A final head arrived: its status is the answer, whatever became of the body.
  if (done->status >= 200) return HttpResponse{done->status, {}};
  return tl::unexpected(Impl::transport_failure(*done));
}

HttpResult<HttpHead> HttpClient::get_head(const std::string& url) const {
  HeadSink sink{nullptr, {}, std::nullopt};
  const auto done = impl_->run(url, [&](CURL* handle) {
    sink.handle = handle;
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &sink);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &refuse_body);
    sink.start = std::chrono::steady_clock::now();
  });
  if (!done) return tl::unexpected(HttpError{HttpError::Kind::Transport, "out of memory"});
  if (sink.head) return *sink.head;
  return tl::unexpected(Impl::transport_failure(*done));
}

}  // namespace upd::platform
