// A build without the window: the window mode reports that it is not available, and
// the splash check runs its silent part and reports the same when it would open it.
#include "updater/app/front_end.h"

namespace upd::app {

upd::engine::FrontEnd front_end() { return {}; }

}  // namespace upd::app
