// The system's text for a Windows error code, from FormatMessageW in the user's
// language, followed by " (os error N)".
#include "platform/system_error.h"

#include <fmt/format.h>

#include "platform/windows_text_win.h"

namespace upd::platform {

// FormatMessageW allocates the buffer, which is freed with LocalFree. The system text ends in a
// line break, which is trimmed with any spaces.
std::string os_error_text(int code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  // A code with no system text, such as 123456, gives "Unknown error 123456 (os error 123456)", so
  // every message keeps the same shape.
  if (text.empty()) return fmt::format("Unknown error {} (os error {})", code, code);
  return fmt::format("{} (os error {})", win::narrow(text), code);
}

int last_os_error() { return static_cast<int>(::GetLastError()); }

// winerror.h's ERROR_DISK_QUOTA_EXCEEDED, which MinGW's headers lack.
constexpr int kDiskQuotaExceeded = 1295;

// kDiskQuotaExceeded counts with the two disk-full codes, so every space shortage maps to
// DiskFull.
ErrorKind os_error_kind(int code) {
  switch (code) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kDiskQuotaExceeded:
      return ErrorKind::DiskFull;
    case ERROR_ACCESS_DENIED:
      return ErrorKind::AccessDenied;
    default:
      return ErrorKind::Other;
  }
}

Error os_error(int code) { return Error{os_error_text(code), code, os_error_kind(code)}; }

tl::unexpected<Error> fail_os(std::string_view context, int code) {
  // Matches the POSIX version: an empty context gives the bare text, otherwise "<context>: <text>"
  // with the same code and kind.
  if (context.empty()) return tl::unexpected<Error>(os_error(code));
  return fail(os_error_kind(code), fmt::format("{}: {}", context, os_error_text(code)), code);
}

}  // namespace upd::platform
