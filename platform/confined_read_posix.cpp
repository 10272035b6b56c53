/*
 * Reads a file below a root by opening the root and then each directory component with openat,
 * relative to the one before, without following any link. The file itself is opened last and read
 * to its end. A refused name, or any failed open or stat beneath the root, reads as absent;
 * failing to open the root or to read is an error.
 */
#include "platform/confined_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/posix_fd.h"
#include "platform/system_error.h"

namespace upd::platform {

using Fd = PosixFd;

Result<std::optional<std::string>> read_file_beneath(const std::filesystem::path& root, std::string_view relative) {
  const std::optional<std::string> absent;
  auto parts = split_confined_path(relative);
  if (!parts) return absent;

  Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return tl::unexpected(os_error(errno));
  for (size_t i = 0; i + 1 < parts->size(); ++i) {
    int next = ::openat(dir.get(), (*parts)[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return absent;  // missing, not a directory, or a link
    dir.reset(next);
  }
  // O_NONBLOCK keeps the open from waiting on a FIFO or a device, which the S_ISREG check then
  // turns away.
  Fd file(::openat(dir.get(), parts->back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return absent;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return absent;

  std::string content;
  content.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(os_error(errno));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return std::optional<std::string>(std::move(content));
}

}  // namespace upd::platform
