// An exclusive lock on a folder, held while a program changes what is inside, so
// that two runs of it never interleave their changes. Advisory: it only keeps out
// other takers of the same lock.
//
// POSIX: flock(2) on a descriptor of the folder itself, so no lock file appears in
// the folder; the kernel drops it when the holder exits, so a crashed run never
// leaves the folder locked. Windows (not yet needed: the release tool runs on the
// build machines): a share-mode handle on the folder would stand in.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "platform/result.h"

namespace upd::platform {

class FolderLock {
 public:
  FolderLock(FolderLock&&) noexcept;
  FolderLock& operator=(FolderLock&&) noexcept;
  ~FolderLock();  // releases the lock

  struct Handle;

 private:
  friend Result<FolderLock> lock_folder(const std::filesystem::path&, const std::function<void()>&);
  explicit FolderLock(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// Locks `folder`, which must exist. When another process holds the lock, calls
// `on_wait` once and then waits until the lock is free. Errors: "lock {folder}:
// {system text}".
[[nodiscard]] Result<FolderLock> lock_folder(const std::filesystem::path& folder, const std::function<void()>& on_wait);

}  // namespace upd::platform
