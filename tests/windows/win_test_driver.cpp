// A helper program the Windows tests start as a real child:
//   args ...        prints each argument the system split from its command line, as
//                   UTF-8 in hexadecimal, one a line
//   replace FILE    replaces its own executable with FILE and prints "replaced"
//   delete          arranges for its own executable to be deleted after it ends
//   sleep           sleeps for a minute
//   exit N          ends with code N
//   touch FILE      writes its current folder into FILE
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <thread>

#include <fmt/format.h>

#include "platform/console.h"
#include "platform/process.h"
#include "platform/self_delete.h"
#include "platform/self_replace.h"
#include "platform/windows_text_win.h"

int main() {
  using namespace upd::platform;
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (argv == nullptr || count < 2) return 2;
  const std::wstring mode = argv[1];
  if (mode == L"args") {
    std::string out;
    for (int i = 2; i < count; ++i) {
      for (unsigned char c : win::narrow(argv[i])) out += fmt::format("{:02x}", c);
      out += '\n';
    }
    write_stdout(out);
    return 0;
  }
  auto self = current_executable_path();
  if (!self) return 3;
  if (mode == L"replace" && count == 3) {
    auto replaced = replace_executable(*self, argv[2]);
    write_stdout(replaced ? "replaced\n" : replaced.error().message + "\n");
    return replaced ? 0 : 1;
  }
  if (mode == L"delete") return delete_executable_after_exit(*self) ? 0 : 1;
  if (mode == L"sleep") {
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
  }
  if (mode == L"exit" && count == 3) return std::stoi(argv[2]);
  if (mode == L"touch" && count == 3) {
    wchar_t folder[MAX_PATH];
    const DWORD length = ::GetCurrentDirectoryW(MAX_PATH, folder);
    const std::string text = win::narrow(std::wstring_view(folder, length));
    HANDLE file = ::CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(file);
    return 0;
  }
  return 2;
}
