#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/system_error.h"

namespace upd::platform {

struct FolderLock::Handle {
  int fd = -1;
  ~Handle() {
    if (fd >= 0) ::close(fd);  // closing the descriptor releases the flock
  }
};

FolderLock::FolderLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
FolderLock::FolderLock(FolderLock&&) noexcept = default;
FolderLock& FolderLock::operator=(FolderLock&&) noexcept = default;
FolderLock::~FolderLock() = default;

Result<FolderLock> lock_folder(const std::filesystem::path& folder, const std::function<void()>& on_wait) {
  auto handle = std::make_unique<FolderLock::Handle>();
  handle->fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle->fd < 0) return fail_os(fmt::format("lock {}", path_text(folder)), errno);
  if (::flock(handle->fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return fail_os(fmt::format("lock {}", path_text(folder)), errno);
    if (on_wait) on_wait();
    int rc = 0;
    do rc = ::flock(handle->fd, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) return fail_os(fmt::format("lock {}", path_text(folder)), errno);
  }
  return FolderLock(std::move(handle));
}

}  // namespace upd::platform
