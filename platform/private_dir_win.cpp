// An access list with one entry, full control for the current user, protected from
// the parent folder's inherited entries.
#include "platform/private_dir.h"


#include "platform/files.h"
#include "platform/private_security_win.h"
#include "platform/system_error.h"
#include "platform/windows_text_win.h"

namespace upd::platform {

Result<void> create_fresh_private_dir(const std::filesystem::path& path) {
  const std::wstring full = win::long_path(path);
  if (::GetFileAttributesW(full.c_str()) != INVALID_FILE_ATTRIBUTES) UPD_TRY(remove_tree(path));
  UPD_TRY_ASSIGN(auto security, win::owner_only_security());
  if (!::CreateDirectoryW(full.c_str(), security.attributes()))
    return tl::unexpected(os_error(static_cast<int>(::GetLastError())));
  const DWORD attributes = ::GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return fail("not a private directory of this user");
  return {};
}

}  // namespace upd::platform
