// The shell's folder dialog and the DWM frame shadow.
#include "platform/native_window.h"

#include <windows.h>
#include <dwmapi.h>
#include <shobjidl.h>

#include "platform/com_win.h"
#include "platform/windows_text_win.h"

namespace upd::platform {

namespace fs = std::filesystem;
using win::ComPtr;
using win::fail_hr;

bool has_system_folder_dialog() { return true; }

Result<std::optional<fs::path>> choose_folder(const fs::path& start, NativeWindow owner, const std::string& title) {
  win::ComScope com;
  ComPtr<IFileOpenDialog> dialog;
  HRESULT hr = ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(dialog.out()));
  if (FAILED(hr)) return fail_hr("folder dialog: CoCreateInstance(FileOpenDialog)", hr);
  FILEOPENDIALOGOPTIONS options = 0;
  if (hr = dialog->GetOptions(&options); FAILED(hr)) return fail_hr("folder dialog: GetOptions", hr);
  hr = dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR);
  if (FAILED(hr)) return fail_hr("folder dialog: SetOptions", hr);
  if (!title.empty()) (void)dialog->SetTitle(win::wide(title).c_str());

  // The nearest existing folder of `start` (a proposed installation folder usually
  // does not exist yet).
  std::error_code ec;
  fs::path folder = start;
  while (!folder.empty() && !fs::is_directory(folder, ec) && folder != folder.parent_path())
    folder = folder.parent_path();
  if (!folder.empty() && fs::is_directory(folder, ec)) {
    ComPtr<IShellItem> item;
    if (SUCCEEDED(::SHCreateItemFromParsingName(folder.wstring().c_str(), nullptr, IID_PPV_ARGS(item.out()))))
      (void)dialog->SetFolder(item.p);
  }

  hr = dialog->Show(reinterpret_cast<HWND>(owner));
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::optional<fs::path>();
  if (FAILED(hr)) return fail_hr("folder dialog: Show", hr);
  ComPtr<IShellItem> result;
  if (hr = dialog->GetResult(result.out()); FAILED(hr)) return fail_hr("folder dialog: GetResult", hr);
  PWSTR path = nullptr;
  if (hr = result->GetDisplayName(SIGDN_FILESYSPATH, &path); FAILED(hr))
    return fail_hr("folder dialog: GetDisplayName", hr);
  fs::path chosen(path);
  ::CoTaskMemFree(path);
  return std::optional<fs::path>(std::move(chosen));
}

void add_frame_shadow(NativeWindow window) {
  const HWND hwnd = reinterpret_cast<HWND>(window);
  if (hwnd == nullptr) return;
  // A one-pixel sheet of glass under the client area makes DWM draw the frame's
  // shadow around a window without a frame of its own.
  const DWMNCRENDERINGPOLICY policy = DWMNCRP_ENABLED;
  (void)::DwmSetWindowAttribute(hwnd, DWMWA_NCRENDERING_POLICY, &policy, sizeof policy);
  const MARGINS margins{1, 1, 1, 1};
  (void)::DwmExtendFrameIntoClientArea(hwnd, &margins);
}

}  // namespace upd::platform
