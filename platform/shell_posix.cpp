/*
 * Hands the text to xdg-open, started as the desktop user without elevation.
 */
#include "platform/shell.h"

#include "platform/elevation.h"

namespace upd::platform {

Result<void> shell_open(const std::string& text) {
  return start_as_desktop_user("xdg-open", {text}, {}, /*elevated=*/false);
}

}  // namespace upd::platform
