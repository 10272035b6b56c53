/*
 * Converts between UTF-8 and UTF-16 and prepares paths for the Windows file calls. Each conversion
 * calls the system twice, once to learn the size and once to fill a string of exactly that size.
 * long_path normalises separators, makes the path absolute and adds the "\\?\" prefix only past
 * the short-path limit.
 */
#include "platform/windows_text_win.h"

namespace upd::platform::win {

std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // A failed size query returns 0, which leaves the result empty.
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), size, nullptr,
                        nullptr);
  return out;
}

std::wstring long_path(const std::filesystem::path& path) {
  std::wstring text = path.native();
  for (auto& c : text) {
    if (c == L'/') c = L'\\';
  }
  // A path that already has the prefix is returned as it is, since the system takes it literally.
  if (text.rfind(LR"(\\?\)", 0) == 0) return text;
  // GetFullPathNameW makes it absolute and resolves "." and ".." the way the system
  // would, which the "\\?\" form no longer does.
  if (!text.empty()) {
    // The size asked for includes the terminating null. On success, the second call returns the
    // length without it, so a result below size means the path fit.
    const DWORD size = ::GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
    if (size > 0) {
      std::wstring full(size, L'\0');
      const DWORD written = ::GetFullPathNameW(text.c_str(), size, full.data(), nullptr);
      if (written > 0 && written < size) {
        full.resize(written);
        text = std::move(full);
      }
    }
  }
  // MAX_PATH is 260, and a directory name must leave room for an 8.3 file name.
  constexpr std::size_t kShortLimit = MAX_PATH - 12;
  // kShortLimit is 248, so a 100-character path is returned as it is, while one of 300 characters
  // gets the prefix.
  if (text.size() < kShortLimit) return text;
  // A share such as "\\server\share\x" becomes "\\?\UNC\server\share\x", because the prefix
  // replaces the leading two backslashes.
  if (text.rfind(LR"(\\)", 0) == 0) return LR"(\\?\UNC\)" + text.substr(2);
  return LR"(\\?\)" + text;
}

}  // namespace upd::platform::win
