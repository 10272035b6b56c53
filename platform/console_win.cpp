// A program of the GUI subsystem starts without console streams. When its parent
// has a console (a script in cmd or PowerShell), it attaches to it and points the
// C streams there. Text goes out as UTF-8 bytes through WriteFile: to a console
// set to the UTF-8 code page and to pipes and files alike.
#include "platform/console.h"

#include <cstdio>

#include "platform/windows_text_win.h"

namespace upd::platform {
namespace {

void write_all(DWORD which, std::string_view text) {
  const HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
    if (!::WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

bool has_stream(DWORD which) {
  const HANDLE handle = ::GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void attach_parent_console() {
  // Streams the parent handed over (redirected to a file or a pipe) stay as they are.
  if (has_stream(STD_OUTPUT_HANDLE) && has_stream(STD_ERROR_HANDLE)) return;
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  ::SetConsoleOutputCP(CP_UTF8);
  FILE* ignored = nullptr;
  if (!has_stream(STD_OUTPUT_HANDLE)) {
    (void)::freopen_s(&ignored, "CONOUT$", "w", stdout);
    ::SetStdHandle(STD_OUTPUT_HANDLE, ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                                    nullptr));
  }
  if (!has_stream(STD_ERROR_HANDLE)) {
    (void)::freopen_s(&ignored, "CONOUT$", "w", stderr);
    ::SetStdHandle(STD_ERROR_HANDLE, ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                                   nullptr));
  }
}

// Windows has no SIGPIPE: a write to a closed pipe fails with an error instead.
void ignore_broken_pipes() {}

void write_stdout(std::string_view text) { write_all(STD_OUTPUT_HANDLE, text); }
void write_stderr(std::string_view text) { write_all(STD_ERROR_HANDLE, text); }

}  // namespace upd::platform
