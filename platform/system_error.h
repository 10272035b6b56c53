// The system's error text, in the one shape every message of the product uses:
// "<system message> (os error N)". Platform calls return this bare text in their
// Error (with os_code set); the caller puts its own "<action> <object>: " in front.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace upd::platform {

// "<message> (os error <code>)", e.g. "No such file or directory (os error 2)".
std::string os_error_text(int code);

// The calling thread's last system error code (errno / GetLastError()).
int last_os_error();

// The kind of a system error code: DiskFull for a full volume or quota, AccessDenied
// for a refused permission, Other for the rest.
ErrorKind os_error_kind(int code);

// An Error holding the text, the code and the kind of `code`, optionally behind
// "<context>: ".
Error os_error(int code);
tl::unexpected<Error> fail_os(std::string_view context, int code);

}  // namespace upd::platform
