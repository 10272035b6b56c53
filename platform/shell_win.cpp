// ShellExecuteW with the "open" verb and a normal window: the program the user chose
// for the document, folder or address.
#include "platform/shell.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/windows_text_win.h"

namespace upd::platform {

Result<void> shell_open(const std::string& text) {
  const std::wstring target = win::wide(text);
  const auto result =
      reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) return fail("ShellExecuteW returned <= 32");
  return {};
}

}  // namespace upd::platform
