// The window's front end, with hooks a test build of the executable adds to the
// window that the splash check opens.
#pragma once

#include "updater/app/entry.h"
#include "updater/ui/runtime/window_runtime.h"

namespace upd::app {

// front_end() with `splash_extra` added to the splash check's window: its
// before_loop runs after the "window-shown" line; its other fields replace the
// defaults (the parent events excepted). Its `elevation` serves the other windows too.
upd::engine::FrontEnd window_front_end(upd::ui::RuntimeHooks splash_extra);

}  // namespace upd::app
