#include "updater/base/version.h"

#ifndef UPD_VERSION
#error "UPD_VERSION must be defined by the build"
#endif

namespace upd::engine {

const char* const kVersion = UPD_VERSION;

}  // namespace upd::engine
