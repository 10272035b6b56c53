// Helpers shared by the Windows half of the platform layer (included only by
// *_win.cpp): text is UTF-8 inside the program and UTF-16 at every Windows call.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace upd::platform::win {

// UTF-8 -> UTF-16; invalid sequences become U+FFFD.
std::wstring wide(std::string_view utf8);

// UTF-16 -> UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

// The form of `path` handed to file functions: absolute, with '\' separators, and
// behind the "\\?\" prefix ("\\?\UNC\" for a share) once it is long enough to meet
// the MAX_PATH limit, so that deep installations work without the system-wide
// long-path setting. Relative paths are resolved against the current folder.
std::wstring long_path(const std::filesystem::path& path);

// Closes a HANDLE when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return h;
  }
  void reset() {
    if (valid()) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

}  // namespace upd::platform::win
