// The user's display locale, as the system names it.
//
// Windows: GetUserDefaultLocaleName ("ru-RU", "en-US").
// POSIX: the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty,
// exactly as written there ("ru_RU.UTF-8", "C").
#pragma once

#include <optional>
#include <string>

namespace upd::platform {

// The locale name in UTF-8, or nothing when the system gives no answer (a name of
// fewer than two characters counts as none). Thread-safe as long as nobody changes
// the environment at the same time.
std::optional<std::string> user_locale_name();

}  // namespace upd::platform
