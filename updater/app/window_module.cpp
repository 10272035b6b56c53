// The window as a library of its own, which the executable carries inside itself and
// loads only when a run opens the window (front_end_module.cpp). Its engine calls go
// to the executable's engine, which exports it: one log, one configuration, one set
// of process-wide state.
#include "updater/app/front_end_window.h"
#include "updater/app/window_module.h"

extern "C" __attribute__((visibility("default"))) void quolatalk_window_front_end(upd::engine::FrontEnd* out) {
  *out = upd::app::window_front_end({});
}
