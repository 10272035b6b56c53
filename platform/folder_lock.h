// An exclusive lock on a folder, held while a program changes what is inside, so
// that two runs of it never interleave their changes. Advisory: it only keeps out
// other takers of the same lock.
//
// POSIX: flock(2) on a descriptor of the folder itself, so no lock file appears in
// the folder; the kernel drops it when the holder exits, so a crashed run never
// leaves the folder locked. Windows: the file "update.lock" in the folder, held open
// with no sharing; the system closes it when the holder exits.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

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
  friend Result<std::optional<FolderLock>> try_lock_own_folder(const std::filesystem::path&,
                                                               const std::filesystem::path&);
  explicit FolderLock(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// Locks `folder`, which must exist. When another process holds the lock, calls
// `on_wait` once and then waits until the lock is free. Errors: "lock {folder}:
// {system text}".
[[nodiscard]] Result<FolderLock> lock_folder(const std::filesystem::path& folder, const std::function<void()>& on_wait);

// One attempt to lock `folder` (which must exist) for a program that changes what is
// inside as root or an administrator: the folder is opened without following a link,
// and refused when it is a link (a reparse point on Windows) or anything but a folder
// ("{folder} is not a plain folder"), or, on POSIX, when it belongs to neither this
// process's user nor the owner of `owner_like` ("{folder} belongs to user {uid}").
// Nothing when another process holds the lock. Other errors: "lock {folder}: {system text}".
[[nodiscard]] Result<std::optional<FolderLock>> try_lock_own_folder(const std::filesystem::path& folder,
                                                                    const std::filesystem::path& owner_like);

}  // namespace upd::platform
