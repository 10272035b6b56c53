// The program's version ("0.2.0" for the product), fixed when the executable is
// linked: each executable links exactly one version library (upd::version for the
// product, a test build links another), which defines this constant from its
// UPD_VERSION.
#pragma once

namespace upd::engine {

extern const char* const kVersion;

}  // namespace upd::engine
