#include "publisher/commands.h"

namespace upd::publisher {

Result<int> run_keygen(const format::ParsedArgs&) { return fail("keygen: not available yet"); }
Result<int> run_release(const format::ParsedArgs&) { return fail("release: not available yet"); }

}  // namespace upd::publisher
