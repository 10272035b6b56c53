#include "updater/base/version.h"

#include "format/updater_marker.h"

#ifndef UPD_VERSION
#error "UPD_VERSION must be defined by the build"
#endif

namespace upd::engine {

// The version sits behind a fixed marker in the program's read-only data, where the
// release tool finds it by scanning the file (format/updater_marker.h); the version
// the program reports is the tail of that same text, so the two cannot differ.
extern const char kVersionMarker[];
const char kVersionMarker[] = UPD_UPDATER_VERSION_MARKER UPD_VERSION;

const char* const kVersion = kVersionMarker + (sizeof(UPD_UPDATER_VERSION_MARKER) - 1);

}  // namespace upd::engine
