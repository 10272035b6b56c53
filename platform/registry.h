// The per-user registry (HKEY_CURRENT_USER). Keys are '\\'-separated paths below
// the root, e.g. "Software\\quolaTalk"; key and value names compare without
// regard to ASCII case, as on Windows.
//
// POSIX has no registry, so a small per-user store with the same semantics stands
// in: one JSON file, "$XDG_STATE_HOME/quolaTalk-registry/hkcu.json" (else
// "$HOME/.local/state/...", else below the home directory of the user's passwd
// entry; never a shared folder such as /tmp, where another user could plant values),
// replaced atomically on every change. It lives outside the user data folder, so
// removing the user's data leaves it, as on Windows. Tests isolate it by pointing
// XDG_STATE_HOME at a temporary folder. A damaged file (not JSON, or entries of the
// wrong shape) gives errors, never exceptions; text that is not UTF-8 is refused.
//
// Thread-safety: calls are serialised within the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/result.h"

namespace upd::platform {

enum class RegistryType : std::uint32_t { String = 1, ExpandString = 2, Dword = 4 };  // REG_SZ, REG_EXPAND_SZ, REG_DWORD

struct RegistryValue {
  RegistryType type = RegistryType::String;
  std::string text;          // String and ExpandString, UTF-8
  std::uint32_t dword = 0;   // Dword
};

// Opens the key, creating it and its parents when absent.
[[nodiscard]] Result<void> registry_create_key(const std::string& key);

// Writes one value; the key must exist (see registry_create_key). A name or text
// that is not UTF-8 is refused ("value contains invalid UTF-8 characters") and
// nothing is written.
[[nodiscard]] Result<void> registry_set_value(const std::string& key, const std::string& name,
                                              const RegistryValue& value);

// Reads one value; nothing when the key or the value does not exist. A value of
// another shape than these functions write is an error ("... is damaged").
[[nodiscard]] Result<std::optional<RegistryValue>> registry_get_value(const std::string& key,
                                                                      const std::string& name);

// Deletes the key with all its subkeys and values; an absent key is not an error.
[[nodiscard]] Result<void> registry_delete_tree(const std::string& key);

}  // namespace upd::platform
