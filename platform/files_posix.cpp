// POSIX file operations. rename(2) replaces atomically; durability of a rename
// needs an fsync of the directory that holds it.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/flush_count.h"
#include "platform/new_file_posix.h"
#include "platform/system_error.h"

namespace upd::platform {
namespace {

// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
Result<std::size_t> read_at_fd(int fd, std::uint64_t offset, char* buffer, std::size_t size) {
  std::size_t total = 0;
  while (total < size) {
    const ssize_t n = ::pread(fd, buffer + total, size - total, static_cast<off_t>(offset + total));
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(os_error(errno));
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  return total;
}

Error from_std(const std::error_code& ec) { return os_error(ec.value()); }

// Refuses what is not a regular file, as FileReader::open describes: "Is a directory"
// for a folder, "No such device or address" for a pipe, a device or a socket.
Result<void> require_regular(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return tl::unexpected(os_error(errno));
  if (!S_ISREG(st.st_mode)) return tl::unexpected(os_error(S_ISDIR(st.st_mode) ? EISDIR : ENXIO));
  return {};
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now so that a failing close (delayed write error) is reported.
  int close_checked() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

std::optional<uid_t> parse_uid(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  const char* end = text + std::strlen(text);
  unsigned long value = 0;
  auto [stop, ec] = std::from_chars(text, end, value);
  if (ec != std::errc() || stop != end) return std::nullopt;
  return static_cast<uid_t>(value);
}

// The folders on the way to `dir` that do not exist yet, outermost first.
std::vector<fs::path> missing_folders(const fs::path& dir) {
  std::vector<fs::path> missing;
  struct stat st {};
  for (fs::path at = dir; !at.empty() && ::lstat(at.c_str(), &st) != 0 && errno == ENOENT; at = at.parent_path()) {
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  return {missing.rbegin(), missing.rend()};
}

}  // namespace

std::optional<uid_t> invoking_user() {
  for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
    auto uid = parse_uid(name);
    if (uid && *uid != 0) return uid;
  }
  return std::nullopt;
}

void give_to_folder_owner(int fd, const fs::path& folder) {
  if (::geteuid() != 0) return;
  const auto user = invoking_user();
  if (!user) return;
  struct stat st {};
  if (::lstat(folder.empty() ? "." : folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != *user) return;
  (void)::fchown(fd, st.st_uid, st.st_gid);
}

int open_new_file(const fs::path& path, int access, mode_t mode) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  const int fd = ::open(path.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd >= 0) give_to_folder_owner(fd, path.parent_path());
  return fd;
}

std::string path_text(const fs::path& path) { return path.string(); }

fs::path path_from_text(std::string_view utf8) { return fs::path(std::string(utf8)); }

Result<void> create_dirs(const fs::path& dir) {
  if (int code = injected_fault("create dir", dir)) return tl::unexpected(os_error(code));
  // Only a root run for an invoking user needs to know which folders it made: they
  // go to that user where they stand in the user's own folders.
  const bool for_user = ::geteuid() == 0 && invoking_user().has_value();
  const auto made = for_user ? missing_folders(dir) : std::vector<fs::path>{};
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return tl::unexpected(from_std(ec));
  for (const auto& folder : made) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() >= 0) give_to_folder_owner(fd.get(), folder.parent_path());
  }
  return {};
}

Result<std::string> read_file(const fs::path& path) {
  if (int code = injected_fault("read", path)) return tl::unexpected(os_error(code));
  // O_NONBLOCK: a pipe in a file's place must not wait for a writer (it is refused).
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return tl::unexpected(os_error(errno));
  UPD_TRY(require_regular(fd.get()));
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(os_error(errno));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

Result<void> write_file(const fs::path& path, std::string_view bytes, bool flush_to_disk) {
  if (int code = injected_fault("write", path)) return tl::unexpected(os_error(code));
  Fd fd(open_new_file(path, O_WRONLY, 0666));
  if (fd.get() < 0) return tl::unexpected(os_error(errno));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(os_error(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (flush_to_disk) {
    count_flush_call();
    if (::fsync(fd.get()) != 0) return tl::unexpected(os_error(errno));
  }
  if (fd.close_checked() != 0) return tl::unexpected(os_error(errno));
  return {};
}

Result<void> rename_replace(const fs::path& from, const fs::path& to) {
  if (int code = injected_fault("rename", from)) return tl::unexpected(os_error(code));
  if (::rename(from.c_str(), to.c_str()) != 0) return tl::unexpected(os_error(errno));
  return {};
}

Result<bool> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (int code = injected_fault("rename", from)) return tl::unexpected(os_error(code));
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  // Some file systems (and old kernels) refuse the flag; a hard link never replaces.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return tl::unexpected(os_error(errno));
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return tl::unexpected(os_error(errno));
  }
  if (::unlink(from.c_str()) != 0) return tl::unexpected(os_error(errno));
  return true;
}

namespace {

// Opens `dir` and calls `flush` (fsync or syncfs) on it; the fault hook's operation
// is "sync dir" for both.
Result<void> flush_through_folder(const fs::path& dir, int (*flush)(int)) {
  if (int code = injected_fault("sync dir", dir)) return tl::unexpected(os_error(code));
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return tl::unexpected(os_error(errno));
  count_flush_call();
  if (flush(fd.get()) != 0) return tl::unexpected(os_error(errno));
  return {};
}

}  // namespace

Result<void> sync_directory(const fs::path& dir) { return flush_through_folder(dir, ::fsync); }

Result<void> flush_batch(const fs::path& folder) { return flush_through_folder(folder, ::syncfs); }

bool flush_batch_writes_other_files() { return true; }

Result<void> remove_file(const fs::path& path) {
  if (int code = injected_fault("remove", path)) return tl::unexpected(os_error(code));
  if (::remove(path.c_str()) != 0 && errno != ENOENT) return tl::unexpected(os_error(errno));
  return {};
}

Result<void> remove_dir_if_empty(const fs::path& dir) {
  if (int code = injected_fault("remove", dir)) return tl::unexpected(os_error(code));
  if (::rmdir(dir.c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST)
    return tl::unexpected(os_error(errno));
  return {};
}

namespace {

// Removes the entry `name` of the folder `parent` and, when it is a folder, everything
// below it; returns the first error code, or 0. Links are removed as entries, never
// followed. An entry that is gone already counts as removed: another process (a
// background removal of the same folder) may be deleting the same tree at the time.
int remove_entry_at(int parent, const char* name) {
  if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return 0;
  const int unlink_error = errno;
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return 0;
    return errno == ENOTDIR || errno == ELOOP ? unlink_error : errno;  // not a folder: why unlink failed
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  int first_error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0 && first_error == 0) first_error = errno;
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (const int error = remove_entry_at(::dirfd(dir), entry->d_name); error != 0 && first_error == 0)
      first_error = error;
  }
  ::closedir(dir);
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT && first_error == 0) first_error = errno;
  return first_error;
}

}  // namespace

Result<void> remove_tree(const fs::path& path) {
  if (int code = injected_fault("remove", path)) return tl::unexpected(os_error(code));
  if (const int code = remove_entry_at(AT_FDCWD, path.c_str()); code != 0) return tl::unexpected(os_error(code));
  return {};
}

Result<std::optional<std::uint64_t>> regular_file_size(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::uint64_t>{};
    return tl::unexpected(os_error(errno));
  }
  return std::optional<std::uint64_t>{static_cast<std::uint64_t>(st.st_size)};
}

EntryKind entry_kind(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? EntryKind::Absent : EntryKind::Other;
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  if (S_ISDIR(st.st_mode)) return EntryKind::Directory;
  return EntryKind::Other;
}

fs::file_type listed_entry_type(const fs::directory_entry& entry, std::error_code& ec) {
  // is_symlink() and then the type without following anything both use the type that
  // reading the folder cached, and look at the entry itself only where it had none.
  if (entry.is_symlink(ec)) return fs::file_type::symlink;
  if (ec) return fs::file_type::none;
  if (entry.is_directory(ec)) return fs::file_type::directory;
  if (ec) return fs::file_type::none;
  if (entry.is_regular_file(ec)) return fs::file_type::regular;
  if (ec) return fs::file_type::none;
  return entry.symlink_status(ec).type();
}

std::optional<fs::path> first_foreign_folder(const fs::path& root, std::string_view relative) {
  fs::path at = root;
  for (std::size_t slash; (slash = relative.find('/')) != std::string_view::npos; relative.remove_prefix(slash + 1)) {
    at /= std::string(relative.substr(0, slash));
    switch (entry_kind(at)) {
      case EntryKind::Absent: return std::nullopt;
      case EntryKind::Directory: continue;
      default: return at;
    }
  }
  return std::nullopt;
}

Result<FileReader> FileReader::open(const fs::path& path) {
  if (int code = injected_fault("open", path)) return tl::unexpected(os_error(code));
  // O_NONBLOCK: opening a named pipe must not wait for a writer. It has no effect on
  // reads from a regular file, the only kind kept.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return tl::unexpected(os_error(errno));
  // A directory opens for reading on POSIX but not on Windows; refuse it here so
  // that "open" fails the same way on both.
  FileReader reader(fd, path);
  UPD_TRY(require_regular(fd));
  return reader;
}

FileReader::FileReader(FileReader&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileReader::~FileReader() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<std::size_t> FileReader::read(char* buffer, std::size_t size) {
  if (int code = injected_fault("read", path_)) return tl::unexpected(os_error(code));
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return tl::unexpected(os_error(errno));
  }
}

Result<std::uint64_t> FileReader::size() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return tl::unexpected(os_error(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::size_t> FileReader::read_at(std::uint64_t offset, char* buffer, std::size_t size) {
  if (int code = injected_fault("read", path_)) return tl::unexpected(os_error(code));
  return read_at_fd(static_cast<int>(handle_), offset, buffer, size);
}

Result<FileWriter> FileWriter::create(const fs::path& path) {
  if (int code = injected_fault("create", path)) return tl::unexpected(os_error(code));
  const int fd = open_new_file(path, O_RDWR, 0644);
  if (fd < 0) return tl::unexpected(os_error(errno));
  return FileWriter(fd, path);
}

FileWriter::FileWriter(FileWriter&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileWriter::~FileWriter() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<void> FileWriter::write(std::string_view bytes) {
  if (int code = injected_fault("write", path_)) return tl::unexpected(os_error(code));
  while (!bytes.empty()) {
    const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(os_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> FileWriter::write_at(std::uint64_t offset, std::string_view bytes) {
  if (int code = injected_fault("write", path_)) return tl::unexpected(os_error(code));
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(static_cast<int>(handle_), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(os_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<std::size_t> FileWriter::read_at(std::uint64_t offset, char* buffer, std::size_t size) {
  if (int code = injected_fault("read", path_)) return tl::unexpected(os_error(code));
  return read_at_fd(static_cast<int>(handle_), offset, buffer, size);
}

Result<void> FileWriter::sync() {
  if (int code = injected_fault("sync", path_)) return tl::unexpected(os_error(code));
  count_flush_call();
  if (::fdatasync(static_cast<int>(handle_)) != 0) return tl::unexpected(os_error(errno));
  return {};
}

Result<void> FileWriter::sync_in_batch() {
  // Starts writing the file out now, without waiting: the disk works on it while the
  // batch goes on, and the batch's end has less left to wait for.
  (void)::sync_file_range(static_cast<int>(handle_), 0, 0, SYNC_FILE_RANGE_WRITE);
  return {};
}

void FileWriter::start_writeback(std::uint64_t offset, std::uint64_t size) {
  (void)::sync_file_range(static_cast<int>(handle_), static_cast<off64_t>(offset), static_cast<off64_t>(size),
                          SYNC_FILE_RANGE_WRITE);
}

Result<void> FileWriter::close() {
  if (handle_ < 0) return {};
  const int error = ::close(static_cast<int>(std::exchange(handle_, -1))) != 0 ? errno : 0;
  if (int code = injected_fault("close", path_)) return tl::unexpected(os_error(code));
  if (error != 0) return tl::unexpected(os_error(error));
  return {};
}

Result<void> set_file_mode(const fs::path& path, std::uint32_t mode) {
  if (int code = injected_fault("chmod", path)) return tl::unexpected(os_error(code));
  if (::fchmodat(AT_FDCWD, path.c_str(), static_cast<mode_t>(mode & 0777), AT_SYMLINK_NOFOLLOW) != 0)
    return tl::unexpected(os_error(errno));
  return {};
}

Result<std::optional<std::uint32_t>> file_mode(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return tl::unexpected(os_error(errno));
  return std::optional<std::uint32_t>{static_cast<std::uint32_t>(st.st_mode & 0777)};
}


bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

std::FILE* open_append_shared(const fs::path& path) {
  // Never through a link, never into a pipe or device (O_NONBLOCK keeps a pipe from
  // blocking the open), never into a file that has another name as well (a hard link
  // to someone else's file): a log is appended to only when it is a plain file of its own.
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  bool created = true;
  int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = ::open(path.c_str(), kFlags);
  }
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND) != 0) {
    ::close(fd);
    return nullptr;
  }
  if (created) give_to_folder_owner(fd, path.parent_path());
  std::FILE* file = ::fdopen(fd, "a");
  if (file == nullptr) ::close(fd);
  return file;
}

bool is_locked_error(const Error& error) { return error.os_code == EBUSY || error.os_code == ETXTBSY; }

}  // namespace upd::platform
