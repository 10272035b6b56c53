/*
 * Turns errno values into the product's error shape, with the message from strerror_r plus " (os
 * error N)". Codes are sorted into DiskFull, AccessDenied or Other. fail_os puts a caller's
 * context in front.
 */
#include "platform/system_error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace upd::platform {

std::string os_error_text(int code) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", text, code);
}

int last_os_error() { return errno; }

ErrorKind os_error_kind(int code) {
  switch (code) {
    case ENOSPC:
    case EDQUOT:
      return ErrorKind::DiskFull;
    case EACCES:
    case EPERM:
      return ErrorKind::AccessDenied;
    default:
      return ErrorKind::Other;
  }
}

Error os_error(int code) { return Error{os_error_text(code), code, os_error_kind(code)}; }

tl::unexpected<Error> fail_os(std::string_view context, int code) {
  // An empty context gives the bare system text, with no ": " in front.
  if (context.empty()) return tl::unexpected<Error>(os_error(code));
  return fail(os_error_kind(code), fmt::format("{}: {}", context, os_error_text(code)), code);
}

}  // namespace upd::platform
