/*
 * Creates the file with an owner-only access list, writes it in chunks, flushes and closes it, and
 * removes it again on any failure after creation.
 */
#include "platform/private_file.h"

#include "platform/files.h"
#include "platform/flush_count.h"
#include "platform/private_security_win.h"
#include "platform/system_error.h"
#include "platform/windows_text_win.h"

namespace upd::platform {

Result<void> create_private_file(const std::filesystem::path& path, std::string_view bytes) {
  UPD_TRY_ASSIGN(auto security, win::owner_only_security());
  // Share mode 0 keeps every other opener out while the secret is written; CREATE_NEW fails on an
  // existing name.
  win::Handle file(::CreateFileW(win::long_path(path).c_str(), GENERIC_WRITE, 0, security.attributes(), CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return tl::unexpected(os_error(static_cast<int>(::GetLastError())));
  while (!bytes.empty()) {
    DWORD written = 0;
    // WriteFile takes a DWORD count, so each call is capped at 1 GiB; a 3 GiB string needs at
    // least three calls.
    if (!::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30)),
                     &written, nullptr)) {
      const int code = static_cast<int>(::GetLastError());
      file.reset();
      (void)remove_file(path);
      return tl::unexpected(os_error(code));
    }
    bytes.remove_prefix(written);
  }
  count_flush_call();
  if (!::FlushFileBuffers(file.get()) || !::CloseHandle(file.release())) {
    const int code = static_cast<int>(::GetLastError());
    (void)remove_file(path);
    return tl::unexpected(os_error(code));
  }
  return {};
}

}  // namespace upd::platform
