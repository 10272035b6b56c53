// A lock that spans processes and is released by the system when its holder ends.
//
// Windows: a named mutex in the session namespace (CreateMutexW; "already exists"
// means another holder). POSIX: an exclusive, non-blocking flock(2) on a file of
// that name in $XDG_RUNTIME_DIR when that is an existing folder, else in the
// temporary folder with the user id in the name ("<name>-<uid>.lock"). The kernel drops a flock when the process exits,
// so a crashed holder never leaves the lock stuck.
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
