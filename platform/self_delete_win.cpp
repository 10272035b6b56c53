// An image in use cannot be deleted on Windows, but it can be renamed within its
// volume. The file moves to a name of its own in the folder above its own folder
// (the installation's parent, on the same volume by definition), so that the
// installation folder can be removed at once; where that folder refuses, the
// temporary folder is tried, and only as a last resort the name stays beside the
// file. A hidden helper (cmd.exe) deletes it as soon as this process has ended and
// released it. The system deletes it at the next restart too, where it allows us to
// ask for that.
#include "platform/self_delete.h"

#include <string>

#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/system_error.h"
#include "platform/windows_text_win.h"

namespace upd::platform {

Result<void> delete_executable_after_exit(const std::filesystem::path& executable) {
  if (!entry_exists(executable)) return {};
  const std::wstring name = L"quolatalk-delete-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(::GetTickCount64()) + L".tmp";
  const std::filesystem::path folders[] = {executable.parent_path().parent_path(), temp_dir(),
                                           executable.parent_path()};
  std::filesystem::path aside;
  DWORD error = ERROR_SUCCESS;
  for (const auto& folder : folders) {
    if (folder.empty() || folder == folder.root_path()) continue;  // never litter a drive's root
    aside = folder / name;
    if (::MoveFileExW(win::long_path(executable).c_str(), win::long_path(aside).c_str(), MOVEFILE_WRITE_THROUGH)) {
      error = ERROR_SUCCESS;
      break;
    }
    error = ::GetLastError();
  }
  if (error != ERROR_SUCCESS) return fail_os("", static_cast<int>(error));
  const std::wstring target = win::long_path(aside);
  ::MoveFileExW(target.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);  // only with the right to do so

  // The helper tries for about a minute: long enough for this process to end.
  wchar_t system[MAX_PATH] = {};
  ::GetSystemDirectoryW(system, MAX_PATH);
  const std::wstring cmd = std::wstring(system) + L"\\cmd.exe";
  std::wstring line = L"cmd.exe /d /q /c \"for /l %i in (1,1,60) do (del /f /q \"" + target +
                      L"\" >nul 2>&1 & if not exist \"" + target + L"\" exit) & ping -n 2 127.0.0.1 >nul\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (::CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | DETACHED_PROCESS,
                       nullptr, nullptr, &startup, &info)) {
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
  }
  return {};
}

}  // namespace upd::platform
