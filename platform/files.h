// File and directory operations. Every function returns the bare system error
// text (platform/system_error.h) on failure, with os_code set; callers add the
// "<action> <object>: " context that their messages specify.
//
// Thread-safety: all functions may be called from any thread. The fault hook is
// process-wide and meant to be set by tests before the code under test runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.h"

namespace upd::platform {

namespace fs = std::filesystem;

// A path as UTF-8 text, for messages and records.
std::string path_text(const fs::path& path);

// The path that UTF-8 text names (a record's path, a configured folder). Build paths
// from text only through this: on Windows, a path made from a plain std::string reads
// it in the local code page, not as UTF-8.
fs::path path_from_text(std::string_view utf8);

// Creates the directory and every missing parent (owned as new_file_posix.h says). Existing ones are fine.
[[nodiscard]] Result<void> create_dirs(const fs::path& dir);

// Reads the whole file.
[[nodiscard]] Result<std::string> read_file(const fs::path& path);

// Reads the whole file into `out`, replacing what it held; its storage is reused, so a
// caller that reads many files into one string touches no new memory for each. A link
// is refused, not followed (FileReader::open).
[[nodiscard]] Result<void> read_file_into(const fs::path& path, std::string& out);

// Creates the file afresh, never through what stood at `path` (new_file_*.h), and writes all bytes.
// With `flush_to_disk` the data reaches the disk before this returns (fsync / FlushFileBuffers).
[[nodiscard]] Result<void> write_file(const fs::path& path, std::string_view bytes, bool flush_to_disk);

// write_file for a file of a flush batch (below): the file does its part of the batch,
// as FileWriter::sync_in_batch describes.
[[nodiscard]] Result<void> write_file_in_batch(const fs::path& path, std::string_view bytes);

// Renames `from` to `to`, replacing an existing file at `to` atomically.
[[nodiscard]] Result<void> rename_replace(const fs::path& from, const fs::path& to);

// Renames `from` to `to` unless something already exists at `to`: then returns false
// and leaves both as they are. The check and the rename are one atomic step (so two
// writers cannot both win); where the file system cannot rename that way, a hard
// link to `to` followed by removing `from` does the same. Fault hook operation: "rename".
[[nodiscard]] Result<bool> rename_no_replace(const fs::path& from, const fs::path& to);

// Makes a completed rename in `dir` durable (fsync of the directory on POSIX;
// nothing to do on Windows, where MoveFileEx with write-through covers it).
[[nodiscard]] Result<void> sync_directory(const fs::path& dir);

// Removes `dir` when it is an empty directory. An absent path, or a directory that
// still holds entries, is left as it is and is not an error.
[[nodiscard]] Result<void> remove_dir_if_empty(const fs::path& dir);

// Removes a file or an empty directory; an absent path is not an error.
[[nodiscard]] Result<void> remove_file(const fs::path& path);

// Removes a directory with everything below it; an absent path is not an error, nor
// is an entry that another process removes meanwhile (POSIX: a background removal,
// child_process.h, may be at the same tree). Links are removed, never followed.
[[nodiscard]] Result<void> remove_tree(const fs::path& path);

// Size of a regular file, or nothing when the path does not exist.
[[nodiscard]] Result<std::optional<std::uint64_t>> regular_file_size(const fs::path& path);

// What stands at a path, judged by the entry itself: a link is never followed.
enum class EntryKind {
  Absent,
  File,       // a regular file
  Directory,  // a directory that is not a link
  Other,      // a link (or reparse point), pipe, socket, device, or an entry that cannot be examined
};
EntryKind entry_kind(const fs::path& path);

// The type of an entry met while reading a folder, judged by the entry itself (a link
// is a link, never followed). POSIX: the type the folder listing gave, without asking
// the file system again where the listing had it. Windows: symlink_status.
fs::file_type listed_entry_type(const fs::directory_entry& entry, std::error_code& ec);

// The first folder on the way from `root` to `root`/`relative` ('/'-separated; the
// last component itself is not examined) that exists but is not a plain directory:
// a link, a file or anything else. Nothing when every existing folder on the way is
// a directory (a missing one ends the search: nothing lies below it).
std::optional<fs::path> first_foreign_folder(const fs::path& root, std::string_view relative);

// A file opened for sequential reading; closed when destroyed. Move-only. Only a
// regular file opens: a link at `path` is not followed ("Too many levels of symbolic
// links"), a directory gives "Is a directory" and any other entry (a pipe, a device)
// "No such device or address", without blocking on it.
// Fault hook operations: "open" at open, "read" at each read.
class FileReader {
 public:
  [[nodiscard]] static Result<FileReader> open(const fs::path& path);
  FileReader(FileReader&& other) noexcept;
  FileReader& operator=(FileReader&& other) noexcept;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

  // Reads up to `size` bytes into `buffer`; returns how many, 0 only at the end of the file.
  [[nodiscard]] Result<std::size_t> read(char* buffer, std::size_t size);

  // Reads up to `size` bytes at `offset` without moving the read position; fewer only
  // at the end of the file.
  [[nodiscard]] Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size);

  // The file's size now.
  [[nodiscard]] Result<std::uint64_t> size() const;

 private:
  FileReader(std::intptr_t handle, fs::path path) : handle_(handle), path_(std::move(path)) {}
  std::intptr_t handle_ = -1;  // file descriptor / HANDLE
  fs::path path_;
};

// Test hook: lets a test make a file operation fail with a chosen OS code.
// The hook sees the operation's name ("rename", "write", "remove", "create dir")
// and its first path; it returns 0 to let the call proceed, or the code to fail with.
// A file being written: created afresh by open (as write_file creates it), written in
// order with write(), or at given offsets with write_at() (what several threads may do
// at once, each at its own bytes), and read back with read_at(). A file is written one
// way or the other: on Windows a positioned write or read moves the position write()
// continues from.
class FileWriter {
 public:
  [[nodiscard]] static Result<FileWriter> create(const fs::path& path);
  FileWriter(FileWriter&& other) noexcept;
  FileWriter& operator=(FileWriter&& other) noexcept;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter();  // closes without reporting; call close() to see errors

  [[nodiscard]] Result<void> write(std::string_view bytes);
  // Writes `bytes` at `offset`, whatever was written before; the file grows as needed.
  // Fault hook operation: "write".
  [[nodiscard]] Result<void> write_at(std::uint64_t offset, std::string_view bytes);
  // Reads up to `size` bytes at `offset`; fewer only at the end of the file. Fault
  // hook operation: "read".
  [[nodiscard]] Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size);
  // Flushes the data written so far to the disk (fdatasync / FlushFileBuffers), so
  // that a rename that publishes the file cannot outlive its content after a power
  // loss. Fault hook operation: "sync".
  [[nodiscard]] Result<void> sync();
  // The part of a flush batch (below) that falls to each file, before it is closed:
  // sync() on Windows; nothing on POSIX, where the batch's end covers it.
  [[nodiscard]] Result<void> sync_in_batch();
  // For a file written piece by piece over a while: starts writing the `size` bytes at
  // `offset` out to the disk now, without waiting, so that the batch's end has less
  // left to wait for (POSIX). Nothing on Windows, where sync_in_batch flushes the file.
  void start_writeback(std::uint64_t offset, std::uint64_t size);
  // Closes the file, reporting a delayed write error. Fault hook operation: "close"
  // (the file is closed all the same).
  [[nodiscard]] Result<void> close();

 private:
  FileWriter(std::intptr_t handle, fs::path path) : handle_(handle), path_(std::move(path)) {}
  std::intptr_t handle_ = -1;
  fs::path path_;
};

// A flush batch: many files written, then made durable together before anything
// depends on them, for a fraction of the cost of flushing each. Each file's writer
// calls sync_in_batch() before it is closed; flush_batch() ends the batch.
// POSIX: one syncfs(2) of the file system that holds `folder`, which writes out the
// data, sizes and names of everything written there so far: the batch's files, and the
// renames and new folders too. Windows, where a flush of the whole volume needs
// administrator rights: each file was flushed on its own handle and NTFS journals the
// names, so nothing is left to do.
// Fault hook operation: "sync dir" with `folder`.
[[nodiscard]] Result<void> flush_batch(const fs::path& folder);
// Whether flush_batch writes out every file written on the file system, not only the
// batch's: true on POSIX (syncfs), false on Windows. A file deleted before the batch
// ends is then never written at all.
bool flush_batch_writes_other_files();

// Gives the file the permission bits of a manifest entry (mode & 0777) on POSIX, so
// that executables stay executable. Windows has no such bits: nothing to do there.
// A link at `path` is not followed: it fails ("Operation not supported").
// Fault hook operation: "chmod".
[[nodiscard]] Result<void> set_file_mode(const fs::path& path, std::uint32_t mode);

// The entry's permission bits (mode & 0777) on POSIX, to compare with a manifest
// entry's, without following a link at `path`; nothing on Windows, which has no such
// bits.
[[nodiscard]] Result<std::optional<std::uint32_t>> file_mode(const fs::path& path);


// Whether anything stands at `path` (a file, a directory, even a dangling link, which
// is not followed). An error while asking counts as nothing there.
bool entry_exists(const fs::path& path);

// Whether a failed file operation met a file that another process holds: on Windows
// the errors 5 (access denied) and 32 (sharing violation); on POSIX EBUSY and
// ETXTBSY, the nearest Linux has (it rarely locks files at all).
bool is_locked_error(const Error& error);

// Opens (creating when absent) a file for appending lines, as a C stream; nullptr on failure
// and when `path` is a link (never followed), not a plain file, or has another name too (a hard
// link). Other processes may read, write, rename and delete it while it is open: on Windows it is
// shared with FILE_SHARE_DELETE, so removing its folder does not fail. Children do not inherit it.
std::FILE* open_append_shared(const fs::path& path);

using FaultHook = std::function<int(std::string_view operation, const fs::path& path)>;
void set_fault_hook(FaultHook hook);

}  // namespace upd::platform
