/*
 * Windows versions of the process queries, reading the executable path and the wide command line
 * from the system.
 */
#include "platform/process.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "platform/system_error.h"
#include "platform/windows_text_win.h"

namespace upd::platform {

Result<std::filesystem::path> current_executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return fail_os("GetModuleFileNameW", static_cast<int>(::GetLastError()));
    // A truncated name fills the buffer exactly, so a length equal to the size means retry; 260
    // wide characters become 520, then 1040.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);  // truncated: the path is longer than the buffer
  }
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // If the wide split fails, argv in the ANSI code page is used as given.
  if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) out.push_back(win::narrow(wide[i]));
  ::LocalFree(wide);
  return out;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

void exit_process(int code) {
  std::fflush(nullptr);
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
  ::ExitProcess(static_cast<UINT>(code));  // not reached
}

}  // namespace upd::platform
