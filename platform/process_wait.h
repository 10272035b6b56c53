// Waiting for another process to end.
//
// Windows: OpenProcess(SYNCHRONIZE) and WaitForSingleObject. POSIX: a pidfd
// (pidfd_open, Linux 5.3+) polled with the timeout; where pidfds are unavailable,
// the process is polled every 50 ms with kill(pid, 0).
#pragma once

#include <chrono>
#include <cstdint>

namespace upd::platform {

enum class ProcessWait { Exited, NotFound, TimedOut };

// NotFound when the process cannot be opened (it has exited already or the id is
// unknown); Exited when it ends within `timeout`; TimedOut otherwise.
ProcessWait wait_for_process_exit(std::uint32_t pid, std::chrono::milliseconds timeout);

}  // namespace upd::platform
