/*
 * Takes an exclusive flock on a descriptor opened on the folder itself; a Handle owns that
 * descriptor, and destroying or replacing the FolderLock closes it, which releases the lock.
 * lock_folder first tries without blocking, calls on_wait once if another process holds the lock,
 * and then blocks until it is free. try_lock_own_folder opens without following a link and
 * compares the folder's owner with the effective user and with the owner of owner_like. It makes
 * one non-blocking attempt, and an empty result means the lock is held elsewhere.
 */
#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
    // A signal that interrupts the blocking wait retries it instead of failing the lock.
    do rc = ::flock(handle->fd, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) return fail_os(fmt::format("lock {}", path_text(folder)), errno);
  }
  return FolderLock(std::move(handle));
}

Result<std::optional<FolderLock>> try_lock_own_folder(const std::filesystem::path& folder,
                                                     const std::filesystem::path& owner_like) {
  auto handle = std::make_unique<FolderLock::Handle>();
  // O_NOFOLLOW makes a link at the path fail with ELOOP, and O_DIRECTORY makes any non-folder fail
  // with ENOTDIR; both become "not a plain folder".
  handle->fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (handle->fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return fail(fmt::format("{} is not a plain folder", path_text(folder)));
    return fail_os(fmt::format("lock {}", path_text(folder)), errno);
  }
  struct stat own {};
  struct stat like {};
  if (::fstat(handle->fd, &own) != 0) return fail_os(fmt::format("lock {}", path_text(folder)), errno);
  // lstat reads the owner of owner_like itself, not of a link's target; if it cannot be read, only
  // the effective user is accepted as owner.
  const bool like_known = ::lstat(owner_like.c_str(), &like) == 0;
  if (own.st_uid != ::geteuid() && !(like_known && own.st_uid == like.st_uid))
    return fail(fmt::format("{} belongs to user {}", path_text(folder), own.st_uid));
  if (::flock(handle->fd, LOCK_EX | LOCK_NB) != 0) {
    // Held by another process: an empty optional, and the descriptor is closed as the handle goes
    // out of scope.
    if (errno == EWOULDBLOCK) return std::optional<FolderLock>();
    return fail_os(fmt::format("lock {}", path_text(folder)), errno);
  }
  return std::optional<FolderLock>(FolderLock(std::move(handle)));
}

}  // namespace upd::platform
