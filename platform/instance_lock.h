// A lock that spans processes and is released by the system when its holder ends.
//
// Windows: a named mutex in the session namespace (CreateMutexW; "already exists"
// means another holder). POSIX: an exclusive, non-blocking flock(2) on the file
// "<name>.lock" in a folder only this user can write: $XDG_RUNTIME_DIR when that is
// such a folder, else the private folder "<temp>/<name>-<uid>" (mode 0700), else,
// when another user holds that name, the user's data folder. No link is followed to
// the file. The kernel drops a flock when the process exits, so a crashed holder
// never leaves the lock stuck.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace upd::platform {

class NamedLock {
 public:
  NamedLock(NamedLock&&) noexcept;
  NamedLock& operator=(NamedLock&&) noexcept;
  ~NamedLock();  // releases the lock

  struct Handle;

 private:
  friend std::optional<NamedLock> try_acquire_named_lock(const std::string& name);
  explicit NamedLock(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// One attempt: the lock when it was free, nothing when another process holds it
// or the lock could not be created at all.
std::optional<NamedLock> try_acquire_named_lock(const std::string& name);

}  // namespace upd::platform
