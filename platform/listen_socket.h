// Address options for a listening TCP socket (the release tool's development node),
// set after the socket is made and before it is bound.
//
// A port that another socket already listens on must be refused, so that two servers
// never share one port and split its requests between them. POSIX: SO_REUSEADDR only
// (a restart may take over a port whose old connections are still in TIME_WAIT) and
// never SO_REUSEPORT, which would let the second server bind. Windows:
// SO_EXCLUSIVEADDRUSE.
//
// Thread-safety: touches only the given socket.
#pragma once

#include <cstdint>

#include "platform/result.h"

namespace upd::platform {

// `socket` is the system's socket handle (a descriptor on POSIX, a SOCKET on
// Windows). Error: the system text.
[[nodiscard]] Result<void> set_exclusive_listen_address(std::uintptr_t socket);

}  // namespace upd::platform
