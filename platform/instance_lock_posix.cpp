// The lock file lives in a folder that only this user can write, so that nobody else
// can hold the lock or plant a link where it is created:
//   1. $XDG_RUNTIME_DIR, when it is a directory of this user that nobody else can write;
//   2. else "<temp>/<name>-<uid>", made here with mode 0700 (sudo and cron have no
//      runtime folder; the temporary folder is shared, so the folder is checked
//      with lstat after mkdir and used only when it is this user's private folder);
//   3. else, when another user took that name first, this user's data folder
//      (LOCALAPPDATA's counterpart, ~/.local/share).
// The lock file is opened with O_NOFOLLOW and must be a regular file of this user.
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

namespace fs = std::filesystem;

// A directory itself (not a link to one) that belongs to this user and that nobody
// else can write.
bool is_users_own_folder(const fs::path& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A runtime folder that is set but missing (a stale variable after the session
// ended, a typo) must not make every attempt fail as if another holder existed.
std::optional<fs::path> lock_folder(const std::string& name) {
  if (auto runtime = get_env("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && is_users_own_folder(*runtime))
    return fs::path(*runtime);
  const fs::path in_temp = temp_dir() / (name + "-" + std::to_string(::geteuid()));
  if (::mkdir(in_temp.c_str(), 0700) == 0 || errno == EEXIST)
    if (is_users_own_folder(in_temp)) return in_temp;
  if (auto data = known_folder(KnownFolder::LocalAppData)) {
    std::error_code ec;
    fs::create_directories(*data, ec);
    if (is_users_own_folder(*data)) return *data;
  }
  return std::nullopt;
}

}  // namespace

std::optional<NamedLock> try_acquire_named_lock(const std::string& name) {
  const auto folder = lock_folder(name);
  if (!folder) return std::nullopt;
  auto handle = std::make_unique<NamedLock::Handle>();
  handle->fd = ::open((*folder / (name + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (handle->fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(handle->fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
  if (::flock(handle->fd, LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  return NamedLock(std::move(handle));
}

}  // namespace upd::platform
