// Security attributes that give the current user alone full control (included only
// by *_win.cpp).
#pragma once

#include <windows.h>

#include "platform/result.h"

namespace upd::platform::win {

class OwnerOnlySecurity {
 public:
  explicit OwnerOnlySecurity(PSECURITY_DESCRIPTOR descriptor);
  ~OwnerOnlySecurity();
  OwnerOnlySecurity(OwnerOnlySecurity&& other) noexcept;
  OwnerOnlySecurity& operator=(OwnerOnlySecurity&&) = delete;
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_;
  SECURITY_ATTRIBUTES attributes_;
};

[[nodiscard]] Result<OwnerOnlySecurity> owner_only_security();

}  // namespace upd::platform::win
