// Modes whose engine parts are not built yet answer with a clear error.
#include "updater/modes.h"

namespace upd::engine {

Result<int> run_verify_mode(const ParsedArgs&) { return fail("--verify is not available in this build yet"); }

}  // namespace upd::engine
