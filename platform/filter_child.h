// Running a program as a filter: bytes in on its standard input, its standard output
// back. The release tool signs through a program the release engineer names (a
// hardware token's or a signing service's client), which reads the document and
// prints its signature.
//
// The program is started from an argument vector, never through a shell, with no
// descriptor of ours but its three standard streams; its standard error is ours (its
// messages reach the engineer). POSIX only: the release tool runs on Linux.
//
// Thread-safety: may be called from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace upd::platform {

struct FilterRun {
  bool timed_out = false;  // still running at the deadline: it was killed
  int exit_code = -1;      // -1 when it ended by a signal or timed out
  std::string out;         // standard output, at most kMaxFilterOutput bytes of it
};

inline constexpr std::size_t kMaxFilterOutput = 65'536;

// Runs `program` with `args`, writes `input` to its standard input and closes it,
// and collects its standard output until it ends or `timeout` passes (then it is
// killed with SIGKILL). A program that stops reading early does not block the write.
// Error: the system text when the program cannot be started.
[[nodiscard]] Result<FilterRun> run_filter(const std::filesystem::path& program, const std::vector<std::string>& args,
                                           std::string_view input, std::chrono::milliseconds timeout);

}  // namespace upd::platform
