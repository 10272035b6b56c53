// POSIX file mappings: mmap with MAP_SHARED, so written pages go to the file and read
// pages can be dropped by the kernel at any time (they are file pages, not anonymous
// memory). Sequential access is announced with madvise.
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "platform/new_file_posix.h"
#include "platform/system_error.h"

namespace upd::platform {

namespace {

// Maps all `size` bytes of `fd`, shared with the file, for sequential use.
Result<char*> map_whole(int fd, std::size_t size, int protection) {
  void* data = ::mmap(nullptr, size, protection, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) return tl::unexpected(os_error(errno));
  ::madvise(data, size, MADV_SEQUENTIAL);
  return static_cast<char*>(data);
}

}  // namespace

void MappedFile::release() noexcept {
  if (data_) ::munmap(data_, size_);
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  data_ = nullptr;
  size_ = 0;
  handle_ = -1;
}

Result<MappedFile> MappedFile::open_read(const std::filesystem::path& path) {
  MappedFile file;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(os_error(errno));
  file.handle_ = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return tl::unexpected(os_error(errno));
  if (!S_ISREG(st.st_mode)) return tl::unexpected(os_error(EINVAL));
  if (st.st_size == 0) return file;
  UPD_TRY_ASSIGN(file.data_, map_whole(fd, static_cast<std::size_t>(st.st_size), PROT_READ));
  file.size_ = static_cast<std::size_t>(st.st_size);
  return file;
}

Result<MappedFile> MappedFile::create_write(const std::filesystem::path& path, std::uint64_t size) {
  if (size > std::numeric_limits<std::size_t>::max()) return tl::unexpected(os_error(EFBIG));
  MappedFile file;
  file.writable_ = true;
  const int fd = open_new_file(path, O_RDWR, 0644);
  if (fd < 0) return tl::unexpected(os_error(errno));
  file.handle_ = fd;
  if (size == 0) return file;
  // posix_fallocate reserves the blocks, so a full disk shows here and not as a
  // SIGBUS on a later write to the mapping; file systems without it get ftruncate.
  if (int code = ::posix_fallocate(fd, 0, static_cast<off_t>(size)); code != 0) {
    if (code != EOPNOTSUPP && code != EINVAL) return tl::unexpected(os_error(code));
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return tl::unexpected(os_error(errno));
  }
  UPD_TRY_ASSIGN(file.data_, map_whole(fd, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE));
  file.size_ = static_cast<std::size_t>(size);
  return file;
}

Result<void> MappedFile::sync_in_batch() {
  if (handle_ >= 0 && writable_) (void)::sync_file_range(static_cast<int>(handle_), 0, 0, SYNC_FILE_RANGE_WRITE);
  return {};
}

Result<void> MappedFile::close() {
  Error first;
  bool failed = false;
  if (data_) {
    ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
  }
  if (handle_ >= 0) {
    if (::close(static_cast<int>(handle_)) != 0 && !failed) {
      first = os_error(errno);
      failed = true;
    }
    handle_ = -1;
  }
  if (failed) return tl::unexpected(std::move(first));
  return {};
}

}  // namespace upd::platform
