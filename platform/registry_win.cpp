// The real per-user registry. Names and texts are UTF-8 here and UTF-16 in the
// registry; key and value names compare without case, as the registry does.
#include "platform/registry.h"

#include <cstring>

#include <fmt/format.h>

#include "platform/system_error.h"
#include "platform/windows_text_win.h"

namespace upd::platform {
namespace {

// MultiByteToWideChar with MB_ERR_INVALID_CHARS returns 0 for a bad sequence, but it also returns
// 0 for empty input, so empty text is accepted before the call.
bool is_utf8(std::string_view text) {
  if (text.empty()) return true;
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr,
                               0) > 0;
}

// Owns one open registry handle and closes it on destruction; copying is deleted so that no handle
// is closed twice.
class Key {
 public:
  explicit Key(HKEY key = nullptr) : key_(key) {}
  ~Key() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY get() const { return key_; }
  // Lets an open or create call write its new handle straight into key_.
  HKEY* out() { return &key_; }

 private:
  HKEY key_;
};

// Registry calls return their status instead of leaving it for GetLastError, so the status itself
// becomes the error's OS code.
tl::unexpected<Error> failed(LSTATUS status) { return tl::unexpected(os_error(static_cast<int>(status))); }

}  // namespace

Result<void> registry_create_key(const std::string& key) {
  if (!is_utf8(key)) return fail("key name contains invalid UTF-8 characters");
  Key opened;
  // An existing key is opened rather than refused, so creating it again succeeds; the handle is
  // closed when opened goes out of scope.
  const LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, win::wide(key).c_str(), 0, nullptr, 0,
                                           KEY_READ | KEY_WRITE, nullptr, opened.out(), nullptr);
  if (status != ERROR_SUCCESS) return failed(status);
  return {};
}

Result<void> registry_set_value(const std::string& key, const std::string& name, const RegistryValue& value) {
  if (!is_utf8(key)) return fail("key name contains invalid UTF-8 characters");
  if (!is_utf8(name)) return fail("value name contains invalid UTF-8 characters");
  // A Dword carries no text, so only string values are checked.
  if (value.type != RegistryType::Dword && !is_utf8(value.text)) return fail("value contains invalid UTF-8 characters");
  Key opened;
  LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, win::wide(key).c_str(), 0, KEY_SET_VALUE, opened.out());
  if (status != ERROR_SUCCESS) return failed(status);
  const std::wstring value_name = win::wide(name);
  if (value.type == RegistryType::Dword) {
    const DWORD data = value.dword;
    status = ::RegSetValueExW(opened.get(), value_name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                              sizeof data);
  } else {
    const std::wstring text = win::wide(value.text);
    status = ::RegSetValueExW(opened.get(), value_name.c_str(), 0,
                              value.type == RegistryType::ExpandString ? REG_EXPAND_SZ : REG_SZ,
                              reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  if (status != ERROR_SUCCESS) return failed(status);
  return {};
}

Result<std::optional<RegistryValue>> registry_get_value(const std::string& key, const std::string& name) {
  Key opened;
  LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, win::wide(key).c_str(), 0, KEY_QUERY_VALUE, opened.out());
  // A missing key reads as an absent value, not as an error.
  if (status == ERROR_FILE_NOT_FOUND) return std::optional<RegistryValue>{};
  if (status != ERROR_SUCCESS) return failed(status);
  const std::wstring value_name = win::wide(name);
  // The first query asks only for type and size, and the second fills a buffer of that size; when
  // the value grew between the two, the loop starts over.
  for (;;) {
    DWORD type = 0;
    DWORD size = 0;
    status = ::RegQueryValueExW(opened.get(), value_name.c_str(), nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) return std::optional<RegistryValue>{};
    if (status != ERROR_SUCCESS) return failed(status);
    std::string data(size, '\0');
    status = ::RegQueryValueExW(opened.get(), value_name.c_str(), nullptr, &type,
                                reinterpret_cast<BYTE*>(data.data()), &size);
    if (status == ERROR_MORE_DATA) continue;  // changed meanwhile
    if (status == ERROR_FILE_NOT_FOUND) return std::optional<RegistryValue>{};
    if (status != ERROR_SUCCESS) return failed(status);
    data.resize(size);
    RegistryValue value;
    // A DWORD must be exactly four bytes; any other size falls through to the damaged error.
    if (type == REG_DWORD && size == sizeof(DWORD)) {
      value.type = RegistryType::Dword;
      std::memcpy(&value.dword, data.data(), sizeof(DWORD));
      return std::optional<RegistryValue>(value);
    }
    // Stored text must be whole UTF-16 units: 6 bytes give 3 units, and "ab" with its NUL ends as
    // "ab" once the trailing NULs are dropped.
    if ((type == REG_SZ || type == REG_EXPAND_SZ) && size % sizeof(wchar_t) == 0) {
      std::wstring text(size / sizeof(wchar_t), L'\0');
      std::memcpy(text.data(), data.data(), size);
      while (!text.empty() && text.back() == L'\0') text.pop_back();
      value.type = type == REG_SZ ? RegistryType::String : RegistryType::ExpandString;
      value.text = win::narrow(text);
      return std::optional<RegistryValue>(value);
    }
    // Every other type, binary data for instance, is reported as damaged too.
    return fail("registry value " + key + "\\" + name + " is damaged");
  }
}

Result<void> registry_delete_tree(const std::string& key) {
  const LSTATUS status = ::RegDeleteTreeW(HKEY_CURRENT_USER, win::wide(key).c_str());
  // A key that is already gone is not an error, so deleting twice succeeds.
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return failed(status);
  // RegDeleteTreeW empties the key; the key itself goes too.
  const LSTATUS removed = ::RegDeleteKeyW(HKEY_CURRENT_USER, win::wide(key).c_str());
  if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND) return failed(removed);
  return {};
}

}  // namespace upd::platform
