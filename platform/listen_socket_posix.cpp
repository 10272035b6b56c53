/*
 * Sets only SO_REUSEADDR on the descriptor and reports a failing setsockopt as the errno text.
 */
#include "platform/listen_socket.h"

#include <sys/socket.h>

#include <cerrno>

#include "platform/system_error.h"

namespace upd::platform {

Result<void> set_exclusive_listen_address(std::uintptr_t socket) {
  const int yes = 1;
  if (::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0)
    return tl::unexpected(os_error(errno));
  return {};
}

}  // namespace upd::platform
