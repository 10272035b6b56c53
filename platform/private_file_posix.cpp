/*
 * Creates an owner-only file, writes every byte and flushes it to disk. Any failure after creation
 * removes the partial file, so nothing half-written stays at the path.
 */
#include "platform/private_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/flush_count.h"
#include "platform/system_error.h"

namespace upd::platform {

Result<void> create_private_file(const std::filesystem::path& path, std::string_view bytes) {
  // O_EXCL makes any existing name fail; the 0600 mode holds from creation, and the umask can only
  // narrow it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return tl::unexpected(os_error(errno));
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      (void)remove_file(path);
      return tl::unexpected(os_error(code));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  count_flush_call();
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int code = errno;
    (void)remove_file(path);
    return tl::unexpected(os_error(code));
  }
  return {};
}

}  // namespace upd::platform
