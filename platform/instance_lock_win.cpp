// A named mutex in the session namespace: the system closes the handle when the
// process ends, so a crashed holder never leaves the lock stuck. The mutex is never
// waited on; its existence is the lock.
#include "platform/instance_lock.h"

#include "platform/windows_text_win.h"

namespace upd::platform {

struct NamedLock::Handle {
  HANDLE mutex = nullptr;
  ~Handle() {
    if (mutex != nullptr) ::CloseHandle(mutex);
  }
};

NamedLock::NamedLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
NamedLock::NamedLock(NamedLock&&) noexcept = default;
NamedLock& NamedLock::operator=(NamedLock&&) noexcept = default;
NamedLock::~NamedLock() = default;

std::optional<NamedLock> try_acquire_named_lock(const std::string& name) {
  auto handle = std::make_unique<NamedLock::Handle>();
  handle->mutex = ::CreateMutexW(nullptr, FALSE, win::wide(name).c_str());
  if (handle->mutex == nullptr) return std::nullopt;
  if (::GetLastError() == ERROR_ALREADY_EXISTS) return std::nullopt;  // another holder; handle closed above
  return NamedLock(std::move(handle));
}

}  // namespace upd::platform
