// Errors as values: every operation that can fail returns Result<T>, which holds
// either a T or an Error (one English message with its context prefixes, plus the
// OS error code when a system call failed). This is the only file that knows what
// Result is built on; it sits in the lowest layer so that every library can use it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace upd {

// What kind of failure an error is, for the code that decides what to tell a person
// (the window's error sentence); the message stays for the log. Set where the error
// is made; context added on the way up keeps it. The numbers never leave the process.
enum class ErrorKind : std::uint8_t {
  Other,            // nothing more specific is known
  Network,          // no answer: name resolution, TLS, timeout, a body cut short
  Unreachable,      // the server is there but does not serve: refused connection, 5xx, no node answered
  CorruptDownload,  // fetched bytes that do not decode or fail their hash
  Signature,        // a document whose signature no trusted key verifies
  DiskFull,         // no room left on the volume
  AccessDenied,     // the system refused access to a file or folder
  AppStillRunning,  // the application did not exit in time
  NoConsentPrompt,  // nothing on this system can ask the user for administrator rights
};

struct Error {
  std::string message;
  int os_code = 0;  // errno on POSIX, GetLastError() on Windows; 0 when no system call failed
  ErrorKind kind = ErrorKind::Other;
};

template <class T>
using Result = tl::expected<T, Error>;

// Builds the failing side of a Result.
inline tl::unexpected<Error> fail(std::string message, int os_code = 0) {
  return tl::unexpected<Error>(Error{std::move(message), os_code});
}
inline tl::unexpected<Error> fail(ErrorKind kind, std::string message, int os_code = 0) {
  return tl::unexpected<Error>(Error{std::move(message), os_code, kind});
}

// Puts `context: ` in front of an error's message, keeping its OS code and kind.
inline tl::unexpected<Error> fail_with_context(const std::string& context, Error cause) {
  cause.message = context + ": " + cause.message;
  return tl::unexpected<Error>(std::move(cause));
}

}  // namespace upd

#define UPD_CONCAT_INNER_(a, b) a##b
#define UPD_CONCAT_(a, b) UPD_CONCAT_INNER_(a, b)

// Returns the error of a Result<void> (or any Result whose value is not needed).
#define UPD_TRY(expr)                                        \
  do {                                                       \
    auto&& upd_try_result_ = (expr);                         \
    if (!upd_try_result_)                                    \
      return ::tl::unexpected<::upd::Error>(                 \
          std::move(upd_try_result_).error());               \
  } while (false)

// `UPD_TRY_ASSIGN(auto x, f());` declares x from the value of f() or returns its
// error. Expands to several statements: never use it as an unbraced if/for body.
#define UPD_TRY_ASSIGN(decl, expr) UPD_TRY_ASSIGN_IMPL_(UPD_CONCAT_(upd_try_tmp_, __LINE__), decl, expr)
#define UPD_TRY_ASSIGN_IMPL_(tmp, decl, expr)                                  \
  auto tmp = (expr);                                                           \
  if (!tmp) return ::tl::unexpected<::upd::Error>(std::move(tmp).error());     \
  decl = std::move(*tmp)

// Like UPD_TRY, with `context: ` put in front of the message on the error path.
#define UPD_TRY_CONTEXT(expr, context)                                         \
  do {                                                                         \
    auto&& upd_try_result_ = (expr);                                           \
    if (!upd_try_result_)                                                      \
      return ::upd::fail_with_context((context), std::move(upd_try_result_).error()); \
  } while (false)
