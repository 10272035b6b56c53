#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/known_folders.h"

namespace upd::platform {

struct NamedLock::Handle {
  int fd = -1;
  ~Handle() {
    if (fd >= 0) ::close(fd);  // closing the descriptor releases the flock
  }
};

NamedLock::NamedLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
NamedLock::NamedLock(NamedLock&&) noexcept = default;
NamedLock& NamedLock::operator=(NamedLock&&) noexcept = default;
NamedLock::~NamedLock() = default;

namespace {

// A runtime folder that is set but missing (a stale variable after the session
// ended, a typo) must not make every attempt fail as if another holder existed.
std::filesystem::path lock_file_path(const std::string& name) {
  if (auto runtime = get_env("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    std::error_code ec;
    if (std::filesystem::is_directory(*runtime, ec)) return std::filesystem::path(*runtime) / (name + ".lock");
  }
  return temp_dir() / (name + "-" + std::to_string(::getuid()) + ".lock");
}

}  // namespace

std::optional<NamedLock> try_acquire_named_lock(const std::string& name) {
  auto handle = std::make_unique<NamedLock::Handle>();
  handle->fd = ::open(lock_file_path(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (handle->fd < 0) return std::nullopt;
  if (::flock(handle->fd, LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  return NamedLock(std::move(handle));
}

}  // namespace upd::platform
