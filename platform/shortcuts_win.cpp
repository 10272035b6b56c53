// ".lnk" shell links through IShellLinkW, carrying the application user model id
// (PKEY_AppUserModel_ID) so that a pinned shortcut and the running program's taskbar
// button are grouped together. The Start Menu folder is below APPDATA (absent when it
// is not set), the Desktop is FOLDERID_Desktop. The icon is the program's own (index
// 0 of the target); `ShortcutSpec::icon` and `on_desktop` matter only to desktop entries.
// COM is initialised (single-threaded apartment) and uninitialised around each link.
#include "platform/shortcuts.h"

#include <windows.h>
#include <objbase.h>
#include <propkey.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstring>

#include <fmt/format.h>

#include "platform/com_win.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/system_error.h"
#include "platform/windows_text_win.h"

namespace upd::platform {
namespace {

namespace fs = std::filesystem;

using win::ComPtr;
using win::fail_hr;

struct ComScope {
  ~ComScope() { ::CoUninitialize(); }
};

}  // namespace

std::string shortcut_extension() { return ".lnk"; }

std::optional<fs::path> start_menu_dir() {
  auto appdata = get_env("APPDATA");
  if (!appdata || appdata->empty()) return std::nullopt;
  return fs::path(win::wide(*appdata)) / L"Microsoft" / L"Windows" / L"Start Menu" / L"Programs";
}

std::optional<fs::path> desktop_dir() {
  PWSTR path = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &path);
  std::optional<fs::path> found;
  if (SUCCEEDED(hr) && path != nullptr && *path != L'\0') found = fs::path(path);
  ::CoTaskMemFree(path);
  return found;
}

Result<void> create_shortcut(const fs::path& link_path, const ShortcutSpec& spec) {
  if (link_path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(link_path.parent_path(), ec);
    if (ec) return fail_os(fmt::format("create dir {}", path_text(link_path.parent_path())), ec.value());
  }
  const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(init)) return fail(fmt::format("CoInitializeEx failed: 0x{:08X}", static_cast<std::uint32_t>(init)));
  ComScope com;

  ComPtr<IShellLinkW> link;
  HRESULT hr = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(link.out()));
  if (FAILED(hr)) return fail_hr("CoCreateInstance(ShellLink)", hr);
  if (hr = link->SetPath(spec.target.c_str()); FAILED(hr)) return fail_hr("SetPath", hr);
  if (hr = link->SetWorkingDirectory(spec.working_dir.c_str()); FAILED(hr)) return fail_hr("SetWorkingDirectory", hr);
  if (hr = link->SetIconLocation(spec.target.c_str(), 0); FAILED(hr)) return fail_hr("SetIconLocation", hr);

  if (!spec.app_id.empty()) {
    const std::wstring id = win::wide(spec.app_id);
    const std::size_t bytes = (id.size() + 1) * sizeof(wchar_t);
    auto* buffer = static_cast<wchar_t*>(::CoTaskMemAlloc(bytes));
    if (buffer == nullptr) return fail("CoTaskMemAlloc for AUMID failed");
    std::memcpy(buffer, id.c_str(), bytes);
    PROPVARIANT value;
    ::PropVariantInit(&value);
    value.vt = VT_LPWSTR;
    value.pwszVal = buffer;  // freed by PropVariantClear
    struct Clear {
      PROPVARIANT* v;
      ~Clear() { ::PropVariantClear(v); }
    } clear{&value};
    ComPtr<IPropertyStore> store;
    if (hr = link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(store.out())); FAILED(hr))
      return fail_hr("QI IPropertyStore", hr);
    if (hr = store->SetValue(PKEY_AppUserModel_ID, value); FAILED(hr)) return fail_hr("IPropertyStore::SetValue", hr);
    if (hr = store->Commit(); FAILED(hr)) return fail_hr("IPropertyStore::Commit", hr);
  }

  ComPtr<IPersistFile> file;
  if (hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.out())); FAILED(hr))
    return fail_hr("QI IPersistFile", hr);
  if (hr = file->Save(link_path.c_str(), TRUE); FAILED(hr))
    return fail_hr(fmt::format("save {}", path_text(link_path)), hr);
  return {};
}

}  // namespace upd::platform
