// Windows file mappings: CreateFileMappingW and MapViewOfFile over the file, so the
// pages belong to the file, not to the process's private memory. A read mapping
// shares the file with every other reader, writer and deleter, like FileReader.
#include "platform/mapped_file.h"

#include <windows.h>

#include <utility>

#include "platform/flush_count.h"
#include "platform/new_file_win.h"
#include "platform/system_error.h"
#include "platform/windows_text_win.h"

namespace upd::platform {
namespace {

tl::unexpected<Error> last_error() { return tl::unexpected(os_error(static_cast<int>(::GetLastError()))); }
HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

void MappedFile::release() noexcept {
  if (data_) ::UnmapViewOfFile(data_);
  if (mapping_) ::CloseHandle(as_handle(mapping_));
  if (handle_ != -1) ::CloseHandle(as_handle(handle_));
  data_ = nullptr;
  size_ = 0;
  mapping_ = 0;
  handle_ = -1;
}

Result<MappedFile> MappedFile::open_read(const std::filesystem::path& path) {
  MappedFile file;
  HANDLE h = ::CreateFileW(win::long_path(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  file.handle_ = reinterpret_cast<std::intptr_t>(h);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h, &size)) return last_error();
  if (size.QuadPart == 0) return file;
  HANDLE mapping = ::CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (!mapping) return last_error();
  file.mapping_ = reinterpret_cast<std::intptr_t>(mapping);
  void* data = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  if (!data) return last_error();
  file.data_ = static_cast<char*>(data);
  file.size_ = static_cast<std::size_t>(size.QuadPart);
  return file;
}

Result<MappedFile> MappedFile::open_read_copy(const std::filesystem::path& path, const std::filesystem::path&) {
  // A file with a mapped view cannot be shortened (ERROR_USER_MAPPED_FILE), so the
  // view of the file itself stays readable to its end.
  return open_read(path);
}

Result<MappedFile> MappedFile::create_write(const std::filesystem::path& path, std::uint64_t size) {
  MappedFile file;
  file.writable_ = true;
  HANDLE h = create_new_file(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  file.handle_ = reinterpret_cast<std::intptr_t>(h);
  if (size == 0) return file;
  // The mapping's size extends the file; a full disk fails here, not on a later write.
  HANDLE mapping = ::CreateFileMappingW(h, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                        static_cast<DWORD>(size & 0xffffffffu), nullptr);
  if (!mapping) return last_error();
  file.mapping_ = reinterpret_cast<std::intptr_t>(mapping);
  void* data = ::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
  if (!data) return last_error();
  file.data_ = static_cast<char*>(data);
  file.size_ = static_cast<std::size_t>(size);
  return file;
}

Result<void> MappedFile::sync_in_batch() {
  if (data_ && !::FlushViewOfFile(data_, 0)) return last_error();
  if (handle_ != -1) {
    count_flush_call();
    if (!::FlushFileBuffers(as_handle(handle_))) return last_error();
  }
  return {};
}

Result<void> MappedFile::close() {
  bool ok = true;
  DWORD code = 0;
  if (data_) {
    if (!::UnmapViewOfFile(data_) && ok) {
      ok = false;
      code = ::GetLastError();
    }
    data_ = nullptr;
    size_ = 0;
  }
  if (mapping_) {
    ::CloseHandle(as_handle(mapping_));
    mapping_ = 0;
  }
  if (handle_ != -1) {
    if (!::CloseHandle(as_handle(handle_)) && ok) {
      ok = false;
      code = ::GetLastError();
    }
    handle_ = -1;
  }
  if (!ok) return tl::unexpected(os_error(static_cast<int>(code)));
  return {};
}

}  // namespace upd::platform
