// Console streams of a program built for the GUI subsystem.
//
// Windows: attach_parent_console calls AttachConsole(ATTACH_PARENT_PROCESS) and
// reopens the standard streams; a failure is ignored. POSIX: a program always has
// the streams its parent gave it, so there is nothing to attach.
#pragma once

#include <string_view>

namespace upd::platform {

void attach_parent_console();

// Makes writes to a closed or broken stdout/stderr fail quietly instead of ending
// the process (POSIX delivers SIGPIPE otherwise). Call once at start.
void ignore_broken_pipes();

// Writes the whole text to stdout / stderr and flushes; errors are ignored.
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

}  // namespace upd::platform
