// A build with the window: the window mode opens it. The splash check is not part
// of this build yet.
#include "updater/app/front_end.h"
#include "updater/ui/runtime/window_runtime.h"

namespace upd::app {

upd::engine::FrontEnd front_end() {
  upd::engine::FrontEnd front;
  front.run_window = [](const upd::engine::Flags& flags) {
    return upd::ui::start_window(flags.args, upd::engine::process_arguments());
  };
  return front;
}

}  // namespace upd::app
