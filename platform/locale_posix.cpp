// POSIX has no per-user locale setting apart from the environment, so the locale
// categories that decide message language are read in the C library's own order.
#include "platform/locale.h"

#include <cstdlib>

namespace upd::platform {

std::optional<std::string> user_locale_name() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string text(value);
    if (text.size() < 2) return std::nullopt;
    return text;
  }
  return std::nullopt;
}

}  // namespace upd::platform
