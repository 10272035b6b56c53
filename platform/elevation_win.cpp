// The process token's TokenElevation; ShellExecuteExW with the "runas" verb (the
// consent prompt) for an elevated start; for a start with the desktop user's rights
// from an elevated process, the desktop shell (explorer.exe) starts the program, so
// that it runs with the shell's ordinary token instead of ours.
#include "platform/elevation.h"

#include <windows.h>
#include <shellapi.h>

#include <fmt/format.h>

#include "platform/command_line.h"
#include "platform/files.h"
#include "platform/system_error.h"
#include "platform/windows_text_win.h"

namespace upd::platform {

bool process_is_elevated() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  win::Handle token(raw);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) return false;
  return elevation.TokenIsElevated != 0;
}

Result<ElevatedRun> run_elevated(const std::filesystem::path& program, const std::vector<std::string>& args) {
  const std::wstring file = program.native();
  const std::wstring parameters = win::wide(quote_windows_command_line(args));
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_CANCELLED) return ElevatedRun{true, 0};  // HRESULT 0x800704C7: the user said no
    return fail_os("ShellExecuteEx runas", static_cast<int>(code));
  }
  win::Handle process(info.hProcess);
  if (!process.valid()) return fail("child handle invalid");
  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD exit_code = 0;
  if (!::GetExitCodeProcess(process.get(), &exit_code)) return fail("could not read exit code");
  return ElevatedRun{false, static_cast<int>(exit_code)};
}

// An elevated copy started through the consent prompt keeps the user's environment
// (the same user's token, raised), so nothing needs handing over.
std::vector<std::string> elevated_environment() { return {}; }

Result<void> start_as_desktop_user(const std::filesystem::path& program, const std::vector<std::string>& args,
                                   const std::filesystem::path& working_dir, bool elevated) {
  if (elevated) {
    // explorer.exe takes the program alone: it has no way to pass arguments on.
    if (!args.empty())
      return fail(fmt::format("cannot start {} with arguments through the desktop shell", path_text(program)));
    const std::wstring parameters = win::wide(quote_windows_command_line({path_text(program)}));
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, nullptr, L"explorer.exe", parameters.c_str(), nullptr, SW_SHOWNORMAL));
    if (result <= 32) return fail("ShellExecuteW(explorer) failed");
    return {};
  }
  std::vector<std::string> all{path_text(program)};
  all.insert(all.end(), args.begin(), args.end());
  std::wstring command_line = win::wide(quote_windows_command_line(all));
  // A bare name is searched for the way the system does it (PATH included).
  const bool bare = !program.has_parent_path();
  const std::wstring application = program.native();
  const std::wstring folder = working_dir.empty() ? std::wstring() : working_dir.native();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(bare ? nullptr : application.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
    const DWORD code = ::GetLastError();
    if (bare && code == ERROR_FILE_NOT_FOUND) return fail(fmt::format("{} not found in PATH", path_text(program)));
    return fail_os("", static_cast<int>(code));
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return {};
}

}  // namespace upd::platform
