/*
 * Sets SO_EXCLUSIVEADDRUSE on the Winsock socket. Winsock reports failures through WSAGetLastError
 * rather than errno, so that code becomes the error.
 */
#include "platform/listen_socket.h"

#include <winsock2.h>

#include "platform/system_error.h"

namespace upd::platform {

Result<void> set_exclusive_listen_address(std::uintptr_t socket) {
  const BOOL yes = TRUE;
  if (::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                   sizeof yes) != 0)
    return tl::unexpected(os_error(::WSAGetLastError()));
  return {};
}

}  // namespace upd::platform
