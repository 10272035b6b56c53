// A build without the window: window and splash-check modes report that they are
// not available.
#include "updater/app/front_end.h"

namespace upd::app {

upd::engine::FrontEnd front_end() { return {}; }

}  // namespace upd::app
