// WinHTTP: the system's proxy settings (WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, which
// follows the user's settings and proxy auto-configuration) and the system's
// certificate store, as users on managed networks expect. One session serves every
// request; WinHTTP pools its connections per session and is safe across threads.
#include "platform/http_client.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "platform/windows_text_win.h"

namespace upd::platform {
namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

class Internet {
 public:
  explicit Internet(HINTERNET handle = nullptr) : handle_(handle) {}
  ~Internet() {
    if (handle_ != nullptr) ::WinHttpCloseHandle(handle_);
  }
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
  HINTERNET get() const { return handle_; }
  void reset(HINTERNET handle) {
    if (handle_ != nullptr) ::WinHttpCloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HINTERNET handle_;
};

// WinHTTP's own errors (12001-12186) have their texts in winhttp.dll.
std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
  HMODULE module = nullptr;
  if (code >= 12000 && code < 13000) {
    module = ::GetModuleHandleW(L"winhttp.dll");
    if (module != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  }
  const DWORD length = ::FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  if (text.empty()) return fmt::format("WinHTTP error {} (os error {})", code, code);
  return fmt::format("{} (os error {})", win::narrow(text), code);
}

HttpError transport(std::string message) { return HttpError{HttpError::Kind::Transport, std::move(message)}; }

// A failed send: a connection that no server accepted is Refused.
HttpError send_failure(DWORD code) {
  return HttpError{code == ERROR_WINHTTP_CANNOT_CONNECT ? HttpError::Kind::Refused : HttpError::Kind::Transport,
                   error_text(code)};
}

int clamp_ms(std::chrono::milliseconds ms) {
  return static_cast<int>(std::clamp<long long>(ms.count(), 1, 0x7fffffff));
}

}  // namespace

struct HttpClient::Impl {
  HttpTimeouts timeouts;
  std::size_t max_body_bytes = 0;
  Internet session;

  explicit Impl(HINTERNET handle) : session(handle) {}

  struct Request {
    Internet connection;
    Internet request;
    std::chrono::steady_clock::time_point deadline;
  };

  // Connects and sends a GET for `url`; the response head is not read yet.
  HttpResult<std::unique_ptr<Request>> open(const std::string& url) const {
    if (session.get() == nullptr) return tl::unexpected(transport(error_text(ERROR_INVALID_HANDLE)));
    const std::wstring wide_url = win::wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts))
      return tl::unexpected(transport(error_text(::GetLastError())));
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
      return tl::unexpected(transport("unsupported protocol"));
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    auto request = std::make_unique<Request>();
    request->deadline = std::chrono::steady_clock::now() + timeouts.total;
    request->connection.reset(::WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (request->connection.get() == nullptr) return tl::unexpected(transport(error_text(::GetLastError())));
    const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    request->request.reset(::WinHttpOpenRequest(request->connection.get(), L"GET", path.c_str(), nullptr,
                                                WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    HINTERNET handle = request->request.get();
    if (handle == nullptr) return tl::unexpected(transport(error_text(::GetLastError())));
    DWORD disable = WINHTTP_DISABLE_REDIRECTS;
    ::WinHttpSetOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
    // A wait for the head or for body bytes that hears nothing for the stall window is
    // a transfer below any rate over that window: it ends there, not at the deadline.
    const int total = clamp_ms(timeouts.total);
    const int receive = timeouts.stall_window.count() > 0
                            ? std::min(total, clamp_ms(std::chrono::milliseconds(timeouts.stall_window)))
                            : total;
    ::WinHttpSetTimeouts(handle, clamp_ms(timeouts.connect), clamp_ms(timeouts.connect), total, receive);
    if (!::WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
      return tl::unexpected(send_failure(::GetLastError()));
    return request;
  }

  static HttpResult<long> receive_head(const Request& request) {
    if (!::WinHttpReceiveResponse(request.request.get(), nullptr))
      return tl::unexpected(transport(error_text(::GetLastError())));
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!::WinHttpQueryHeaders(request.request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return tl::unexpected(transport(error_text(::GetLastError())));
    return static_cast<long>(status);
  }
};

HttpClient::HttpClient(HttpTimeouts timeouts, std::size_t max_body_bytes) {
  HINTERNET session = ::WinHttpOpen(L"quolatalk-updater", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr)  // before Windows 8.1: the configured proxy only
    session = ::WinHttpOpen(L"quolatalk-updater", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
  impl_ = std::make_unique<Impl>(session);
  impl_->timeouts = timeouts;
  impl_->max_body_bytes = max_body_bytes;
}

HttpClient::~HttpClient() = default;

HttpResult<HttpResponse> HttpClient::get(const std::string& url) const { return get(url, impl_->max_body_bytes); }

// The stall rule: a silent wait ends at the receive timeout (open), and the body's bytes
// are counted over each stall window in turn; a window that brings fewer than the
// rate's bytes ends the transfer. A stop is seen between reads: each read returns as
// soon as some bytes are there, so while data flows that is at once; a wait on a
// silent connection ends at the receive timeout (the stall window, when there is one).
HttpResult<HttpResponse> HttpClient::get(const std::string& url, std::size_t max_body_bytes,
                                         const HttpWatch* watch) const {
  const auto cancelled = [] { return tl::unexpected(HttpError{HttpError::Kind::Cancelled, "transfer cancelled"}); };
  const std::size_t limit = std::min(max_body_bytes, impl_->max_body_bytes);
  if (watch != nullptr && watch->stopped()) return cancelled();
  auto request = impl_->open(url);
  if (!request) return tl::unexpected(request.error());
  auto status = Impl::receive_head(**request);
  if (!status) return tl::unexpected(status.error());
  if (!is_success(*status)) return HttpResponse{*status, {}};
  std::string body;
  const auto& stall = impl_->timeouts;
  auto window_start = std::chrono::steady_clock::now();
  std::uint64_t window_bytes = 0;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= (*request)->deadline) return tl::unexpected(HttpError{HttpError::Kind::Body, "operation timed out"});
    if (stall.stall_window.count() > 0 && now - window_start >= stall.stall_window) {
      if (window_bytes < stall.stall_bytes_per_second * static_cast<std::uint64_t>(stall.stall_window.count()))
        return tl::unexpected(HttpError{HttpError::Kind::Body,
                                        fmt::format("operation too slow: less than {} bytes/s over {} s",
                                                    stall.stall_bytes_per_second, stall.stall_window.count())});
      window_start = now;
      window_bytes = 0;
    }
    // Asked first how many bytes are there, so that the read takes what has arrived
    // instead of waiting to fill the buffer (as a read does under Wine).
    char buffer[65536];
    DWORD available = 0;
    if (!::WinHttpQueryDataAvailable((*request)->request.get(), &available))
      return tl::unexpected(HttpError{HttpError::Kind::Body, error_text(::GetLastError())});
    DWORD n = 0;
    if (available > 0 &&
        !::WinHttpReadData((*request)->request.get(), buffer, std::min<DWORD>(available, sizeof buffer), &n))
      return tl::unexpected(HttpError{HttpError::Kind::Body, error_text(::GetLastError())});
    if (watch != nullptr && watch->stopped()) return cancelled();
    if (n == 0) break;
    if (n > limit - body.size())
      return tl::unexpected(HttpError{HttpError::Kind::Body, fmt::format("body larger than {} bytes", limit)});
    if (body.empty() && limit <= kBodyRoomBytes) make_room(body, limit);
    body.append(buffer, n);
    window_bytes += n;
    if (watch != nullptr && watch->on_body) watch->on_body(n);
  }
  return HttpResponse{*status, std::move(body)};
}

HttpResult<HttpHead> HttpClient::get_head(const std::string& url) const {
  const auto start = std::chrono::steady_clock::now();
  auto request = impl_->open(url);
  if (!request) return tl::unexpected(request.error());
  auto status = Impl::receive_head(**request);
  if (!status) return tl::unexpected(status.error());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return HttpHead{*status, std::max(std::chrono::nanoseconds(0), std::chrono::nanoseconds(elapsed))};
}

}  // namespace upd::platform
