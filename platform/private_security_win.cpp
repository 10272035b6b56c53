/*
 * Builds a security descriptor from an SDDL string naming the process user's SID and wraps it in
 * an object that frees it with LocalFree. The object exposes SECURITY_ATTRIBUTES pointing at that
 * descriptor, for calls that create files and folders.
 */
#include "platform/private_security_win.h"

#include <sddl.h>

#include <string>
#include <utility>

#include "platform/system_error.h"
#include "platform/windows_text_win.h"

namespace upd::platform::win {

OwnerOnlySecurity::OwnerOnlySecurity(PSECURITY_DESCRIPTOR descriptor) : descriptor_(descriptor) {
  // bInheritHandle is FALSE, so handles created with these attributes are not inherited by child
  // processes.
  attributes_ = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), descriptor_, FALSE};
}
OwnerOnlySecurity::~OwnerOnlySecurity() {
  if (descriptor_ != nullptr) ::LocalFree(descriptor_);
}
OwnerOnlySecurity::OwnerOnlySecurity(OwnerOnlySecurity&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, nullptr)) {
  // attributes_ is rebuilt for this object's own descriptor; the source's descriptor is nulled so
  // its destructor frees nothing.
  attributes_ = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), descriptor_, FALSE};
}

Result<OwnerOnlySecurity> owner_only_security() {
  HANDLE token_raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token_raw))
    return fail_os("open process token", static_cast<int>(::GetLastError()));
  Handle token(token_raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
    return fail_os("query token user", static_cast<int>(::GetLastError()));
  wchar_t* sid_text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid_text))
    return fail_os("convert user SID", static_cast<int>(::GetLastError()));
  // Protected (no inherited entries), full access for the user, inherited by children.
  const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid_text) + L")";
  ::LocalFree(sid_text);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return fail_os("build security descriptor", static_cast<int>(::GetLastError()));
  return OwnerOnlySecurity(descriptor);
}

}  // namespace upd::platform::win
