// Windows file operations. Paths cross into the system as UTF-16 in their long form
// (windows_text_win.h); renames are MoveFileExW with write-through, so a completed
// rename is durable without a separate flush of the folder. Files are opened with
// every share mode that does not disturb the operation, so that a reader never
// stops another process from reading or replacing the file.
#include "platform/files.h"

#include <fcntl.h>
#include <io.h>

#include <mutex>
#include <utility>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/flush_count.h"
#include "platform/new_file_win.h"
#include "platform/system_error.h"
#include "platform/windows_text_win.h"

namespace upd::platform {
namespace {

// Turns the calling thread's last system code into an Error, so it must run before any other
// system call can overwrite that code.
tl::unexpected<Error> last_error() { return tl::unexpected(os_error(static_cast<int>(::GetLastError()))); }

// "Path not found" comes back when a parent folder is missing; both codes mean the entry is not
// there, which removal treats as success.
bool is_absent(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// With read, write and delete sharing, other processes can still read, write, rename or delete a
// file this process holds open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Reads up to `size` bytes at `offset`; fewer only at the end of the file. On a
// synchronous handle this moves the file pointer.
Result<std::size_t> read_at_handle(HANDLE handle, std::uint64_t offset, char* buffer, std::size_t size) {
  // Each pass splits the 64-bit position into halves, e.g. 5 GiB gives OffsetHigh 1 and Offset 1
  // GiB; each read asks for at most 2^30 bytes, as ReadFile takes a DWORD count.
  std::size_t total = 0;
  while (total < size) {
    OVERLAPPED at{};
    const std::uint64_t where = offset + total;
    at.Offset = static_cast<DWORD>(where);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - total, 1u << 30));
    if (!::ReadFile(handle, buffer + total, want, &n, &at)) {
      // A positioned read at or past the end reports ERROR_HANDLE_EOF; it ends the loop with the
      // bytes read so far, so reading beyond the end returns 0, not an error.
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return last_error();
    }
    // Zero bytes also means end of file; without this break the loop would never end.
    if (n == 0) break;
    total += n;
  }
  return total;
}

// Follows links, as FILE_FLAG_OPEN_REPARSE_POINT is not given; on failure the reason is left in
// the last system error for last_error.
HANDLE open_for_reading(const fs::path& path) {
  return ::CreateFileW(win::long_path(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE create_for_writing(const fs::path& path) {
  // Other processes may read or delete the new file but not write it while it is open; any entry
  // already at the path is replaced.
  return create_new_file(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE);
}

Result<void> write_all(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    // A short write only advances the view and loops, so either every byte is written or an error
    // is returned; empty input writes nothing.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return last_error();
    bytes.remove_prefix(written);
  }
  return {};
}

// A read-only file cannot be deleted or replaced; the product's files never rely on
// the attribute, so it is cleared first.
void clear_read_only(const std::wstring& path, DWORD attributes) {
  // The result of clearing the attribute is not checked; if it fails, the delete that follows
  // reports its own error.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
}

// Removes one entry; a link (reparse point) is removed as itself, never followed.
DWORD remove_entry(const std::wstring& path, DWORD attributes) {
  // A junction or directory link carries the directory bit, so it goes to RemoveDirectoryW and is
  // removed as a link without touching its target. The system code is returned rather than an
  // Error so callers can test it with is_absent.
  clear_read_only(path, attributes);
  const BOOL ok = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(path.c_str())
                                                          : ::DeleteFileW(path.c_str());
  return ok ? ERROR_SUCCESS : ::GetLastError();
}

// Deletes a whole tree; a path already gone counts as done. Returns ERROR_SUCCESS or the first
// code that does not mean absence.
DWORD remove_tree_wide(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    return is_absent(code) ? ERROR_SUCCESS : code;
  }
  // Descends only into real folders; a reparse point with the directory bit is removed as one
  // entry, so what it points to stays.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                     nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
      const DWORD code = ::GetLastError();
      // ERROR_FILE_NOT_FOUND from the search means nothing matched, so the folder is removed
      // directly below.
      if (code != ERROR_FILE_NOT_FOUND) return code;
    } else {
      // Children are gathered and the search closed before any is deleted, and their attributes
      // come from the listing without being read again.
      std::vector<std::pair<std::wstring, DWORD>> children;
      do {
        const std::wstring_view name = data.cFileName;
        // Skipping "." and ".." keeps the recursion from reaching the folder itself or its parent.
        if (name == L"." || name == L"..") continue;
        children.emplace_back(path + L"\\" + data.cFileName, data.dwFileAttributes);
      } while (::FindNextFileW(find, &data));
      ::FindClose(find);
      for (const auto& [child, child_attributes] : children) {
        const DWORD code = (child_attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                                   !(child_attributes & FILE_ATTRIBUTE_REPARSE_POINT)
                               ? remove_tree_wide(child)
                               : remove_entry(child, child_attributes);
        // A child removed by someone else meanwhile is ignored; any other error stops here and
        // leaves the remaining entries in place.
        if (code != ERROR_SUCCESS && !is_absent(code)) return code;
      }
    }
  }
  // The folder goes last, once its contents are gone, because RemoveDirectoryW only removes an
  // empty folder.
  const DWORD code = remove_entry(path, attributes);
  return is_absent(code) ? ERROR_SUCCESS : code;
}

}  // namespace

// Accepts only a regular file with exactly one name: no folder, no reparse point, no file with
// hard links. A refusal sets ERROR_CANT_ACCESS_FILE for last_error; if the query fails, its own
// error stands.
bool is_plain_file(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return false;
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      info.nNumberOfLinks != 1) {
    ::SetLastError(ERROR_CANT_ACCESS_FILE);
    return false;
  }
  return true;
}

// Makes a new file at path after deleting any file or link there, with its read-only attribute
// cleared first; a real folder is refused with access denied.
HANDLE create_new_file(const fs::path& path, DWORD access, DWORD share) {
  const std::wstring wide = win::long_path(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    // A folder (not a link to one) stays: the file cannot be made there, as before.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    // An entry that vanished between the check and the delete is fine; any other failure is left
    // as the last error for the caller.
    if (const DWORD code = remove_entry(wide, attributes); code != ERROR_SUCCESS && !is_absent(code)) {
      ::SetLastError(code);
      return INVALID_HANDLE_VALUE;
    }
  }
  // CREATE_NEW fails rather than opening an entry that appeared after the removal, and
  // FILE_FLAG_OPEN_REPARSE_POINT keeps a link put there from being followed.
  HANDLE handle = ::CreateFileW(wide.c_str(), access, share, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return handle;
  // The refusal code is saved across CloseHandle and set again, so the caller's last_error reports
  // it and not the close.
  if (!is_plain_file(handle)) {
    const DWORD code = ::GetLastError();
    ::CloseHandle(handle);
    ::SetLastError(code);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

std::string path_text(const fs::path& path) {
  const std::u8string text = path.u8string();
  // u8string gives UTF-8 as char8_t; copying into std::string keeps the bytes unchanged.
  return std::string(text.begin(), text.end());
}

fs::path path_from_text(std::string_view utf8) { return fs::path(win::wide(utf8)); }

Result<void> create_dirs(const fs::path& dir) {
  // Each operation first asks injected_fault; a nonzero code is returned as the system error
  // before the disk is touched.
  if (int code = injected_fault("create dir", dir)) return tl::unexpected(os_error(code));
  const std::wstring full = win::long_path(dir);
  // Walk up to the first folder that exists, then create the missing ones downwards.
  std::vector<std::wstring> missing;
  std::wstring current = full;
  for (;;) {
    const DWORD attributes = ::GetFileAttributesW(current.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      // An existing non-folder on the way up, e.g. a file named like a parent, fails with
      // ERROR_ALREADY_EXISTS.
      if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return tl::unexpected(os_error(ERROR_ALREADY_EXISTS));
      break;
    }
    // Deepest first: for \\?\C:\a\b\c with only \\?\C:\a present, missing is [..\c, ..\b], and the
    // loop below creates b, then c.
    missing.push_back(current);
    const auto slash = current.find_last_of(L'\\');
    // No separator left, or one within the first three characters, leaves nothing above to check.
    if (slash == std::wstring::npos || slash < 3) break;
    current.resize(slash);
    // Trimming \\?\C:\a gives \\?\C:, six characters, so the walk stops at the drive without
    // querying it.
    if (current.size() >= 4 && current.rfind(LR"(\\?\)", 0) == 0 && current.size() <= 6) break;  // \\?\C:
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // ERROR_ALREADY_EXISTS is accepted because another process may create the same folder
    // meanwhile.
    if (!::CreateDirectoryW(it->c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return last_error();
  }
  return {};
}

Result<std::string> read_file(const fs::path& path) {
  if (int code = injected_fault("read", path)) return tl::unexpected(os_error(code));
  win::Handle file(open_for_reading(path));
  if (!file.valid()) return last_error();
  std::string out;
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    // A synchronous ReadFile succeeds with zero bytes at the end of the file, which ends the loop;
    // the whole contents are returned.
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) return last_error();
    if (n == 0) break;
    out.append(buffer, n);
  }
  return out;
}

Result<void> write_file(const fs::path& path, std::string_view bytes, bool flush_to_disk) {
  if (int code = injected_fault("write", path)) return tl::unexpected(os_error(code));
  // Any entry already at the path is deleted and a new file made, so the old contents are gone
  // before the new ones are written.
  win::Handle file(create_for_writing(path));
  if (!file.valid()) return last_error();
  UPD_TRY(write_all(file.get(), bytes));
  if (flush_to_disk) {
    // Counted before the call, so a flush that fails is still counted.
    count_flush_call();
    if (!::FlushFileBuffers(file.get())) return last_error();
  }
  // Closing here, after release(), lets a failed close be returned as an error.
  if (!::CloseHandle(file.release())) return last_error();
  return {};
}

Result<void> rename_replace(const fs::path& from, const fs::path& to) {
  if (int code = injected_fault("rename", from)) return tl::unexpected(os_error(code));
  // MOVEFILE_REPLACE_EXISTING replaces an existing target in the same call; MOVEFILE_WRITE_THROUGH
  // returns only once the move has been written to disk.
  if (!::MoveFileExW(win::long_path(from).c_str(), win::long_path(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return last_error();
  return {};
}

Result<bool> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (int code = injected_fault("rename", from)) return tl::unexpected(os_error(code));
  // Without MOVEFILE_REPLACE_EXISTING the system refuses an existing target in the
  // same step as the rename.
  if (::MoveFileExW(win::long_path(from).c_str(), win::long_path(to).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  const DWORD code = ::GetLastError();
  // Both codes mean the target exists: false, with source and target untouched.
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return false;
  return tl::unexpected(os_error(static_cast<int>(code)));
}

// No flush: renames are already write-through, so only the fault hook runs.
Result<void> sync_directory(const fs::path& dir) {
  if (int code = injected_fault("sync dir", dir)) return tl::unexpected(os_error(code));
  return {};
}

fs::file_type listed_entry_type(const fs::directory_entry& entry, std::error_code& ec) {
  // symlink_status reports a link as a link rather than as its target's type.
  return entry.symlink_status(ec).type();
}

// False: flush_batch writes nothing here, as each file is flushed through its own sync_in_batch.
bool flush_batch_writes_other_files() { return false; }

Result<void> flush_batch(const fs::path& folder) {
  if (int code = injected_fault("sync dir", folder)) return tl::unexpected(os_error(code));
  return {};
}

// An absent path, before or during the delete, is success; a folder at the path is removed only
// when empty.
Result<void> remove_file(const fs::path& path) {
  if (int code = injected_fault("remove", path)) return tl::unexpected(os_error(code));
  const std::wstring full = win::long_path(path);
  const DWORD attributes = ::GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (is_absent(code)) return {};
    return tl::unexpected(os_error(static_cast<int>(code)));
  }
  const DWORD code = remove_entry(full, attributes);
  if (code != ERROR_SUCCESS && !is_absent(code)) return tl::unexpected(os_error(static_cast<int>(code)));
  return {};
}

Result<void> remove_dir_if_empty(const fs::path& dir) {
  if (int code = injected_fault("remove", dir)) return tl::unexpected(os_error(code));
  if (!::RemoveDirectoryW(win::long_path(dir).c_str())) {
    const DWORD code = ::GetLastError();
    // Absent, not empty (ERROR_DIR_NOT_EMPTY) and not a folder (ERROR_DIRECTORY) all end in
    // success, leaving whatever is there.
    if (!is_absent(code) && code != ERROR_DIR_NOT_EMPTY && code != ERROR_DIRECTORY)
      return tl::unexpected(os_error(static_cast<int>(code)));
  }
  return {};
}

Result<void> remove_tree(const fs::path& path) {
  if (int code = injected_fault("remove", path)) return tl::unexpected(os_error(code));
  // The first system code from the walk becomes the error; entries removed before it stay removed.
  if (const DWORD code = remove_tree_wide(win::long_path(path)); code != ERROR_SUCCESS)
    return tl::unexpected(os_error(static_cast<int>(code)));
  return {};
}

Result<std::optional<std::uint64_t>> regular_file_size(const fs::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(win::long_path(path).c_str(), GetFileExInfoStandard, &data)) {
    // Absent gives an empty optional rather than an error.
    if (is_absent(::GetLastError())) return std::optional<std::uint64_t>{};
    return last_error();
  }
  // The size is taken from the entry's attributes without opening it: high 1 and low 16 give 4 GiB
  // plus 16 bytes.
  return std::optional<std::uint64_t>{(static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow};
}

Result<FileReader> FileReader::open(const fs::path& path) {
  if (int code = injected_fault("open", path)) return tl::unexpected(os_error(code));
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open: access denied.
  HANDLE handle = open_for_reading(path);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  // INVALID_HANDLE_VALUE is the handle -1, so handle_ == -1 means no handle; an open file never
  // has it, as failure returns above.
  return FileReader(reinterpret_cast<std::intptr_t>(handle), path);
}

// The source is left at -1, so only one object ever closes the handle.
FileReader::FileReader(FileReader&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
  if (this != &other) {
    // The self-move check keeps the handle from being closed and then taken back.
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileReader::~FileReader() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

Result<std::size_t> FileReader::read(char* buffer, std::size_t size) {
  if (int code = injected_fault("read", path_)) return tl::unexpected(os_error(code));
  DWORD n = 0;
  // One read at the current position, asking for at most 2^30 bytes; fewer may come back, and 0
  // means end of file.
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, want, &n, nullptr)) return last_error();
  return static_cast<std::size_t>(n);
}

Result<std::uint64_t> FileReader::size() const {
  LARGE_INTEGER size{};
  // GetFileSizeEx gives the full 64-bit size of the open file.
  if (!::GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &size)) return last_error();
  return static_cast<std::uint64_t>(size.QuadPart);
}

Result<std::size_t> FileReader::read_at(std::uint64_t offset, char* buffer, std::size_t size) {
  if (int code = injected_fault("read", path_)) return tl::unexpected(os_error(code));
  const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  // A positioned ReadFile on a synchronous handle moves the file pointer: put it back.
  LARGE_INTEGER zero{};
  LARGE_INTEGER position{};
  // A move by zero from the current position only reports where the pointer is.
  if (!::SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) return last_error();
  auto got = read_at_handle(handle, offset, buffer, size);
  ::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
  // The read's result is returned whatever setting the pointer back did.
  return got;
}

Result<FileWriter> FileWriter::create(const fs::path& path) {
  if (int code = injected_fault("create", path)) return tl::unexpected(os_error(code));
  // Read access as well lets read_at read back what was written; others may read or delete but not
  // write.
  HANDLE handle = create_new_file(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  return FileWriter(reinterpret_cast<std::intptr_t>(handle), path);
}

FileWriter::FileWriter(FileWriter&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileWriter::~FileWriter() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

Result<void> FileWriter::write(std::string_view bytes) {
  if (int code = injected_fault("write", path_)) return tl::unexpected(os_error(code));
  // Writes at the current file pointer, which then moves past the written bytes.
  return write_all(reinterpret_cast<HANDLE>(handle_), bytes);
}

Result<void> FileWriter::write_at(std::uint64_t offset, std::string_view bytes) {
  if (int code = injected_fault("write", path_)) return tl::unexpected(os_error(code));
  // Each chunk goes to an explicit offset, and the offset moves on by what was written, e.g. 2^30
  // bytes at offset 0 puts the next chunk at 2^30.
  while (!bytes.empty()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data(), chunk, &written, &at)) return last_error();
    bytes.remove_prefix(written);
    offset += written;
  }
  return {};
}

Result<std::size_t> FileWriter::read_at(std::uint64_t offset, char* buffer, std::size_t size) {
  if (int code = injected_fault("read", path_)) return tl::unexpected(os_error(code));
  // Reads back at the given position; fewer bytes only where the file ends.
  return read_at_handle(reinterpret_cast<HANDLE>(handle_), offset, buffer, size);
}

Result<void> FileWriter::sync() {
  if (int code = injected_fault("sync", path_)) return tl::unexpected(os_error(code));
  // Counted before flushing, so a failed flush is counted too.
  count_flush_call();
  if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(handle_))) return last_error();
  return {};
}

// No batching on Windows: the file is flushed on its own.
Result<void> FileWriter::sync_in_batch() { return sync(); }

// Write-back hints have no effect here.
void FileWriter::start_writeback(std::uint64_t, std::uint64_t) {}

Result<void> FileWriter::close() {
  // A second close returns success at once.
  if (handle_ == -1) return {};
  const DWORD error =
      ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, -1))) ? ERROR_SUCCESS : ::GetLastError();
  // The fault check comes after the real close, so a simulated failure still leaves the file
  // closed.
  if (int code = injected_fault("close", path_)) return tl::unexpected(os_error(code));
  if (error != ERROR_SUCCESS) return tl::unexpected(os_error(static_cast<int>(error)));
  return {};
}

Result<void> set_file_mode(const fs::path& path, std::uint32_t) {
  if (int code = injected_fault("chmod", path)) return tl::unexpected(os_error(code));
  // Mode bits are not applied on Windows; only the fault hook can fail this.
  return {};
}

Result<std::optional<std::uint32_t>> file_mode(const fs::path& path) {
  if (::GetFileAttributesW(win::long_path(path).c_str()) == INVALID_FILE_ATTRIBUTES) return last_error();
  // An entry that can be queried has no mode here: an empty optional; any query failure, absence
  // included, is an error.
  return std::optional<std::uint32_t>{};
}

bool entry_exists(const fs::path& path) {
  // True for anything there, links included; false also when the query fails for another reason,
  // such as access denied.
  return ::GetFileAttributesW(win::long_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A reparse point of any kind (symbolic link, junction, mount point) counts as a link.
EntryKind entry_kind(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(win::long_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    // Any failure other than absence yields Other rather than Absent.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? EntryKind::Absent : EntryKind::Other;
  }
  // A device also counts as Other.
  if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) return EntryKind::Other;
  return attributes & FILE_ATTRIBUTE_DIRECTORY ? EntryKind::Directory : EntryKind::File;
}

std::optional<fs::path> first_foreign_folder(const fs::path& root, std::string_view relative) {
  fs::path at = root;
  // Only components followed by '/' are checked: for "a/b/c.txt", root\a and root\a\b, never
  // c.txt. The first that is neither a folder nor absent (a file, link or device) is returned; an
  // absent one ends the walk with nothing.
  for (std::size_t slash; (slash = relative.find('/')) != std::string_view::npos; relative.remove_prefix(slash + 1)) {
    at /= path_from_text(relative.substr(0, slash));
    switch (entry_kind(at)) {
      case EntryKind::Absent: return std::nullopt;
      case EntryKind::Directory: continue;
      default: return at;
    }
  }
  return std::nullopt;
}

std::FILE* open_append_shared(const fs::path& path) {
  // Never through a link or junction, never into a file with another name as well.
  HANDLE handle = ::CreateFileW(win::long_path(path).c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // A link, a folder or a file with several names is refused and closed, giving nullptr.
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  if (!is_plain_file(handle)) {
    ::CloseHandle(handle);
    return nullptr;
  }
  // The handle passes to a C runtime descriptor; on failure it still belongs to us and is closed
  // here.
  const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_APPEND | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    return nullptr;
  }
  // Once opened as a FILE, the stream owns the descriptor; if that fails, _close on the descriptor
  // also closes the handle.
  std::FILE* file = ::_fdopen(fd, "ab");
  if (file == nullptr) ::_close(fd);
  return file;
}

bool is_locked_error(const Error& error) {
  // Access denied and sharing violation both arise when another process holds the file open.
  return error.os_code == ERROR_ACCESS_DENIED || error.os_code == ERROR_SHARING_VIOLATION;
}

}  // namespace upd::platform
