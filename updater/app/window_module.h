// The one entry of the window module (window_module.cpp), as the executable looks it
// up by name after loading the module (front_end_module.cpp).
#pragma once

#include "updater/app/entry.h"

// Fills `out` with the window's front end.
extern "C" void quolatalk_window_front_end(upd::engine::FrontEnd* out);

namespace upd::app {

inline constexpr const char* kWindowModuleEntry = "quolatalk_window_front_end";
using WindowModuleEntry = void (*)(upd::engine::FrontEnd*);

}  // namespace upd::app
