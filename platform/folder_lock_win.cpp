// Windows has no advisory lock on a folder: the lock is the file "update.lock" in
// it, held open with no sharing, so a second opener fails with a sharing violation
// until the holder closes it or ends. The file is opened without following a link.
#include "platform/folder_lock.h"

#include <windows.h>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/new_file_win.h"
#include "platform/system_error.h"
#include "platform/windows_text_win.h"

namespace upd::platform {

struct FolderLock::Handle {
  HANDLE file = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  }
};

FolderLock::FolderLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
FolderLock::FolderLock(FolderLock&&) noexcept = default;
FolderLock& FolderLock::operator=(FolderLock&&) noexcept = default;
FolderLock::~FolderLock() = default;

namespace {

constexpr const wchar_t* kLockFileName = L"update.lock";

}  // namespace

// One attempt; nothing when another process holds the file open. Windows keeps no
// owner to compare here: the folder's access list decides who could put it there.
Result<std::optional<FolderLock>> try_lock_own_folder(const std::filesystem::path& folder,
                                                     const std::filesystem::path&) {
  const DWORD attributes = ::GetFileAttributesW(win::long_path(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return fail_os(fmt::format("lock {}", path_text(folder)), static_cast<int>(::GetLastError()));
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return fail(fmt::format("{} is not a plain folder", path_text(folder)));
  auto handle = std::make_unique<FolderLock::Handle>();
  handle->file = ::CreateFileW(win::long_path(folder / kLockFileName).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle->file == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_SHARING_VIOLATION) return std::optional<FolderLock>();
    return fail_os(fmt::format("lock {}", path_text(folder)), static_cast<int>(code));
  }
  if (!is_plain_file(handle->file))
    return fail(fmt::format("{} is not a plain folder", path_text(folder)));
  return std::optional<FolderLock>(FolderLock(std::move(handle)));
}

Result<FolderLock> lock_folder(const std::filesystem::path& folder, const std::function<void()>& on_wait) {
  bool told = false;
  for (;;) {
    UPD_TRY_ASSIGN(auto lock, try_lock_own_folder(folder, folder));
    if (lock) return std::move(*lock);
    if (!told && on_wait) on_wait();
    told = true;
    ::Sleep(100);
  }
}

}  // namespace upd::platform
