// A build whose executable links the window itself (Windows, with a static toolkit):
// the window's front end is at hand without loading anything.
#include "updater/app/front_end.h"
#include "updater/app/front_end_window.h"

namespace upd::app {

upd::engine::FrontEnd front_end() { return window_front_end({}); }

}  // namespace upd::app
