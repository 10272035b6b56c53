// Not built for Windows yet: ShellExecuteW with the "open" verb belongs here.
#include "platform/shell.h"

namespace upd::platform {

Result<void> shell_open(const std::string&) { return fail("shell_open is not built for Windows yet"); }

}  // namespace upd::platform
