// The process token's TokenElevation; ShellExecuteExW with the "runas" verb (the
// consent prompt) for an elevated start; for a start with the desktop user's rights
// from an elevated process, the desktop shell (explorer.exe) starts the program, so
// that it runs with the shell's ordinary token instead of ours.
#include "platform/elevation.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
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

namespace {

// The accounts that may change what an elevated process runs: the Administrators
// group, SYSTEM and TrustedInstaller (the owner of the system's own files).
bool is_administrative_sid(PSID sid) {
  if (sid == nullptr || !::IsValidSid(sid)) return false;
  if (::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || ::IsWellKnownSid(sid, WinLocalSystemSid)) return true;
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return false;
  const bool trusted_installer =
      std::wstring_view(text) == L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
  ::LocalFree(text);
  return trusted_installer;
}

// The rights that let an account put something else in the program's place: on the
// program and its own folder any write (a file added beside the program is loaded by
// it too); on the folders above, renaming or removing what they hold.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD | DELETE |
                                     WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
constexpr ACCESS_MASK kReplaceRights = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;

// Whether only administrative accounts own `path` and hold `rights` on it; false
// also when its security cannot be read.
bool only_administrators_hold(const std::wstring& path, ACCESS_MASK rights) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  bool only = is_administrative_sid(owner) && dacl != nullptr;  // no access list: everyone may do anything
  for (DWORD i = 0; only && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) {
      only = false;
      break;
    }
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if ((allowed->Mask & rights) != 0 && !is_administrative_sid(sid)) only = false;
  }
  ::LocalFree(descriptor);
  return only;
}

}  // namespace

Result<std::filesystem::path> admin_only_program(const std::filesystem::path& program) {
  // The final path, every link and junction resolved, so that the check and the
  // start see the same file.
  win::Handle file(::CreateFileW(win::long_path(program).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return tl::unexpected(os_error(static_cast<int>(::GetLastError())));
  std::wstring final_path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(file.get(), final_path.data(),
                                                     static_cast<DWORD>(final_path.size()), VOLUME_NAME_DOS);
    if (length == 0) return tl::unexpected(os_error(static_cast<int>(::GetLastError())));
    if (length < final_path.size()) {
      final_path.resize(length);
      break;
    }
    final_path.resize(length);
  }
  // "\\?\C:\..." for a drive path: the plain form is the one messages and the start use.
  if (final_path.rfind(LR"(\\?\)", 0) == 0 && final_path.size() > 6 && final_path[5] == L':')
    final_path.erase(0, 4);
  const std::filesystem::path resolved(final_path);
  int level = 0;  // 0 the program, 1 its folder, then the folders above
  for (std::filesystem::path at = resolved;; at = at.parent_path(), ++level) {
    if (!only_administrators_hold(at.native(), level <= 1 ? kWriteRights : kReplaceRights))
      return fail(fmt::format("{} can be changed by a non-administrator ({})", path_text(program), path_text(at)));
    if (!at.has_relative_path() || at.parent_path() == at) break;
  }
  return resolved;
}

const char* consent_prompt_program() { return "User Account Control"; }

Result<ElevatedRun> run_elevated(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 const std::function<void()>& started) {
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
  if (started) started();
  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD exit_code = 0;
  if (!::GetExitCodeProcess(process.get(), &exit_code)) return fail("could not read exit code");
  return ElevatedRun{false, static_cast<int>(exit_code)};
}

// An elevated copy started through the consent prompt keeps the user's environment
// (the same user's token, raised), so nothing needs handing over.
std::vector<std::string> elevated_environment() { return {}; }

void set_env(const std::string& name, const std::string& value) {
  ::SetEnvironmentVariableW(win::wide(name).c_str(), win::wide(value).c_str());
}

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
