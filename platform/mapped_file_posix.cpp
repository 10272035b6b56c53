// POSIX file mappings: mmap with MAP_SHARED, so written pages go to the file and read
// pages can be dropped by the kernel at any time (they are file pages, not anonymous
// memory). Sequential access is announced with madvise.
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>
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

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { ::close(fd_); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

 private:
  int fd_;
};

// Opens a regular file for reading as FileReader does: a link is not followed, and a
// pipe or device is refused without waiting for a writer ("No such device or address").
Result<int> open_regular(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return tl::unexpected(os_error(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int code = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    ::close(fd);
    return tl::unexpected(os_error(code));
  }
  return fd;
}

Result<std::size_t> file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return tl::unexpected(os_error(errno));
  if (static_cast<std::uint64_t>(st.st_size) > std::numeric_limits<std::size_t>::max())
    return tl::unexpected(os_error(EFBIG));
  return static_cast<std::size_t>(st.st_size);
}

// A new file in `dir` that has no name: O_TMPFILE, or, where the file system lacks
// it, a fresh name removed at once.
Result<int> create_unnamed(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return tl::unexpected(os_error(errno));
  std::string name = (dir / "copy.XXXXXX").string();
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return tl::unexpected(os_error(errno));
  if (::unlink(name.c_str()) != 0) {
    const int code = errno;
    ::close(fd);
    return tl::unexpected(os_error(code));
  }
  return fd;
}

// Copies what `from` holds from its start to its end into `to`, in the kernel where
// it can (copy_file_range), else through a buffer.
Result<void> copy_to_end(int from, int to) {
  for (;;) {
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, std::size_t{1} << 30, 0);
    if (n == 0) return {};
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
      return tl::unexpected(os_error(errno));
    break;
  }
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(os_error(errno));
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return tl::unexpected(os_error(errno));
      }
      done += w;
    }
  }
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
  UPD_TRY_ASSIGN(file.handle_, open_regular(path));
  UPD_TRY_ASSIGN(const std::size_t size, file_size(static_cast<int>(file.handle_)));
  if (size == 0) return file;
  UPD_TRY_ASSIGN(file.data_, map_whole(static_cast<int>(file.handle_), size, PROT_READ));
  file.size_ = size;
  return file;
}

Result<MappedFile> MappedFile::open_read_copy(const std::filesystem::path& path,
                                              const std::filesystem::path& scratch_dir) {
  UPD_TRY_ASSIGN(const int source, open_regular(path));
  const Fd source_fd(source);
  MappedFile file;
  UPD_TRY_ASSIGN(file.handle_, create_unnamed(scratch_dir));
  const int copy = static_cast<int>(file.handle_);
  UPD_TRY(copy_to_end(source, copy));
  UPD_TRY_ASSIGN(const std::size_t size, file_size(copy));
  if (size == 0) return file;
  UPD_TRY_ASSIGN(file.data_, map_whole(copy, size, PROT_READ));
  file.size_ = size;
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
