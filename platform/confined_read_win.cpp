// Each folder on the way is opened as itself (FILE_FLAG_OPEN_REPARSE_POINT) and kept
// open without FILE_SHARE_DELETE until the read is done, so it can be neither a link
// or junction nor swapped for one meanwhile.
#include "platform/confined_read.h"

#include <vector>

#include "platform/system_error.h"
#include "platform/windows_text_win.h"

namespace upd::platform {
namespace {

win::Handle open_entry(const std::wstring& path, DWORD access) {
  return win::Handle(::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// The entry's attributes, or nothing when it is not what is wanted.
bool is_plain(HANDLE handle, bool directory) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return false;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
  return ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == directory;
}

}  // namespace

Result<std::optional<std::string>> read_file_beneath(const std::filesystem::path& root, std::string_view relative) {
  const std::optional<std::string> absent;
  auto parts = split_confined_path(relative);
  if (!parts) return absent;

  std::wstring path = win::long_path(root);
  std::vector<win::Handle> held;
  {
    win::Handle top = open_entry(path, FILE_READ_ATTRIBUTES);
    if (!top.valid()) return tl::unexpected(os_error(static_cast<int>(::GetLastError())));
    held.push_back(std::move(top));
  }
  for (size_t i = 0; i < parts->size(); ++i) {
    path += L"\\" + win::wide((*parts)[i]);
    const bool last = i + 1 == parts->size();
    win::Handle entry = open_entry(path, last ? GENERIC_READ : FILE_READ_ATTRIBUTES);
    if (!entry.valid() || !is_plain(entry.get(), !last)) return absent;
    held.push_back(std::move(entry));
  }

  std::string content;
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(held.back().get(), buffer, sizeof buffer, &n, nullptr))
      return tl::unexpected(os_error(static_cast<int>(::GetLastError())));
    if (n == 0) break;
    content.append(buffer, n);
  }
  return std::optional<std::string>(std::move(content));
}

}  // namespace upd::platform
