// The window's half of the executable. Built from updater/ui when the window is
// part of the build, from front_end_none.cpp otherwise.
#pragma once

#include "updater/app/entry.h"

namespace upd::app {

upd::engine::FrontEnd front_end();

}  // namespace upd::app
