// The environment variables come first, as the product has always read them (tests
// and portable setups point them elsewhere); when one is missing, the shell's known
// folder stands in (SHGetKnownFolderPath), which is where the variables point on
// a normal Windows installation.
#include "platform/known_folders.h"

#include <shlobj.h>

#include <vector>

#include "platform/windows_text_win.h"

namespace upd::platform {
namespace {

std::optional<std::wstring> env_wide(const wchar_t* name) {
  const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(name, value.data(), size);
  if (length >= size) return std::nullopt;  // changed meanwhile
  value.resize(length);
  return value;
}

std::optional<std::filesystem::path> shell_folder(const KNOWNFOLDERID& id) {
  PWSTR path = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::filesystem::path> found;
  if (SUCCEEDED(hr) && path != nullptr && *path != L'\0') found = std::filesystem::path(path);
  ::CoTaskMemFree(path);
  return found;
}

}  // namespace

Result<std::filesystem::path> known_folder(KnownFolder folder) {
  const wchar_t* variable = L"APPDATA";
  const KNOWNFOLDERID* id = &FOLDERID_RoamingAppData;
  switch (folder) {
    case KnownFolder::AppData:
      break;
    case KnownFolder::LocalAppData:
      variable = L"LOCALAPPDATA";
      id = &FOLDERID_LocalAppData;
      break;
    case KnownFolder::ProgramFiles:
      variable = L"ProgramFiles";
      id = &FOLDERID_ProgramFiles;
      break;
  }
  if (auto value = env_wide(variable); value && !value->empty()) return std::filesystem::path(*value);
  if (auto found = shell_folder(*id)) return *found;
  return fail(win::narrow(variable) + " environment variable is not set");
}

std::optional<std::string> get_env(const std::string& name) {
  auto value = env_wide(win::wide(name).c_str());
  if (!value) return std::nullopt;
  return win::narrow(*value);
}

std::filesystem::path temp_dir() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  const DWORD length = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (length == 0 || length > buffer.size()) return std::filesystem::path(L"C:\\Windows\\Temp");
  buffer.resize(length);
  while (buffer.size() > 3 && buffer.back() == L'\\') buffer.pop_back();
  return std::filesystem::path(buffer);
}

}  // namespace upd::platform
