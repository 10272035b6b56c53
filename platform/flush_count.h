// A count of the flushes to the disk (fsync, fdatasync, syncfs, FlushFileBuffers) that
// this process asked for through the platform layer: what a run's summary reports, so
// that a flush per file or per chunk cannot creep back unnoticed.
//
// Thread-safety: any thread.
#pragma once

#include <cstdint>

namespace upd::platform {

// Flushes asked for so far.
std::uint64_t flush_calls();

// Counts one flush; called by the platform's own files right before each flush.
void count_flush_call();

}  // namespace upd::platform
