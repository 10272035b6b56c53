// Files mapped into memory, so that large files can be read or written without
// holding their bytes in the process's own (anonymous) memory: the pages belong to
// the file and the system pages them in and out as needed.
//
// A mapping of an empty file holds no pages: data() is nullptr and size() is 0.
// Errors carry the bare system error text (platform/system_error.h) and its os_code.
//
// Thread-safety: one object is used by one thread at a time; a read mapping may be
// read from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "platform/result.h"

namespace upd::platform {

class MappedFile {
 public:
  // Maps the whole file for reading. The mapping shows later changes to the file;
  // callers that rely on its content check it (a hash) after mapping. Only a regular
  // file opens (a link is not followed, a pipe is not waited on).
  [[nodiscard]] static Result<MappedFile> open_read(const std::filesystem::path& path);
  // Maps, for reading, a copy of the file that no other process can reach: made in
  // `scratch_dir` (an existing folder on any volume) under no name. Whatever happens
  // to the file afterwards (above all a truncation, which faults a mapping of the
  // file itself on POSIX) leaves the mapping as it was. The file opens as FileReader
  // opens it: a link is not followed, and only a regular file opens, without waiting.
  // Windows maps the file itself: the system refuses to shorten a file while a view
  // of it is mapped.
  [[nodiscard]] static Result<MappedFile> open_read_copy(const std::filesystem::path& path,
                                                         const std::filesystem::path& scratch_dir);
  // Creates the file afresh (never through a link, as write_file), gives it `size` bytes, maps it.
  [[nodiscard]] static Result<MappedFile> create_write(const std::filesystem::path& path, std::uint64_t size);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();  // unmaps and closes without reporting; call close() to see errors

  const char* data() const { return data_; }
  char* mutable_data() { return data_; }
  std::size_t size() const { return size_; }

  // A written mapping's part of a flush batch (platform/files.h), before close():
  // POSIX starts writing the pages out; Windows flushes the view and the file
  // (FlushViewOfFile, FlushFileBuffers).
  [[nodiscard]] Result<void> sync_in_batch();
  // Unmaps and closes, reporting errors. Written pages belong to the file (as with an
  // ordinary write, they reach the disk when the system writes them back).
  [[nodiscard]] Result<void> close();

 private:
  MappedFile() = default;
  void release() noexcept;

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::intptr_t handle_ = -1;  // file descriptor / HANDLE
  std::intptr_t mapping_ = 0;  // mapping HANDLE on Windows; unused on POSIX
  bool writable_ = false;
};

}  // namespace upd::platform
