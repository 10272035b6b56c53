// Exit codes of the updater. They leave the process: never renumber or reuse one.
#pragma once

#include <string_view>

namespace upd::engine {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFatal = 1;
inline constexpr int kExitLocked = 3;            // another updater holds the instance lock
inline constexpr int kExitUpdateAvailable = 10;  // --check
inline constexpr int kExitProblemsFound = 12;    // --verify --dry-run

struct ExitCodeInfo {
  int code;
  std::string_view meaning;  // as the --help text lists it
};

inline constexpr ExitCodeInfo kExitCodes[] = {
    {kExitSuccess, "success"},
    {kExitFatal, "error"},
    {kExitLocked, "another updater is running"},
    {kExitUpdateAvailable, "update available"},
    {kExitProblemsFound, "problems found by --verify --dry-run"},
};

}  // namespace upd::engine
