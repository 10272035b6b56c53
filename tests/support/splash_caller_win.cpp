// The reference reader of the splash check's events for Windows (see
// splash_caller.cpp for its use): a pipe on the updater's stdout, one line at a
// time, and on "accepted" it exits at once and leaves the updater running.
//
//   splash_caller.exe <updater.exe> [options...]
//   splash_caller.exe            (the application started again: records "relaunched")
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/windows_text_win.h"
#include "tests/support/splash_events.h"

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr) return 102;
  if (argc < 2) {
    splash::record("relaunched");
    return 0;
  }
  using upd::platform::win::narrow;
  using upd::platform::win::wide;
  std::vector<std::string> args = {narrow(argv[1]), "--splash-check"};
  for (int i = 2; i < argc; ++i) args.push_back(narrow(argv[i]));
  args.emplace_back("--parent-pid");
  args.push_back(std::to_string(::GetCurrentProcessId()));

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) return 100;
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  std::wstring line = wide(upd::platform::quote_windows_command_line(args));
  PROCESS_INFORMATION child{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child))
    return 101;
  ::CloseHandle(write_end);
  ::CloseHandle(child.hThread);

  std::string pending;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    pending.append(buffer, got);
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string event = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!event.empty() && event.back() == '\r') event.pop_back();
      std::fwrite(event.data(), 1, event.size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
      if (splash::on_event(event) == splash::Action::MakeWay) {
        splash::record("made way");
        ::ExitProcess(0);  // the updater keeps running and waits for this process to end
      }
    }
  }
  std::fwrite(pending.data(), 1, pending.size(), stdout);
  std::fflush(stdout);
  ::WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(child.hProcess, &code);
  return static_cast<int>(code);
}
