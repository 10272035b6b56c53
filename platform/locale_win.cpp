/*
 * Reads the Windows user default locale name and converts it to UTF-8.
 */
#include "platform/locale.h"

#include "platform/windows_text_win.h"

namespace upd::platform {

std::optional<std::string> user_locale_name() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  const int length = ::GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
  if (length <= 1) return std::nullopt;  // the count includes the terminating null
  // length - 1 drops the null, so "en-US" gives a length of 6 and five characters.
  std::string text = win::narrow(std::wstring_view(name, static_cast<std::size_t>(length - 1)));
  if (text.size() < 2) return std::nullopt;
  return text;
}

}  // namespace upd::platform
