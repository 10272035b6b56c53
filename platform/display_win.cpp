// A Windows session always has its desktop to draw on.
#include "platform/display.h"

namespace upd::platform {

bool display_reachable() { return true; }

}  // namespace upd::platform
