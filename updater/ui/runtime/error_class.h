// What the window says about a failure: a class, chosen from the error message, that
// stands for one short translated sentence. The raw message only goes to the log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace upd::ui {

// The values are stable: they index the sentence table and are kept as numbers.
enum class ErrorClass : std::uint8_t {
  Network = 0,
  Verification = 1,
  DiskFull = 2,
  AppStillRunning = 3,
  OtherFailure = 4,
  Generic = 5,
  AdminNeededToUpdate = 6,
  AdminNeededToRemove = 7,
  ElevationFailed = 8,
};

// "No error is shown" in JobContext::last_error_class.
inline constexpr std::uint8_t kNoErrorClass = 255;

// Looks, ignoring letter case, for the words of each group in turn; the first group
// with a match wins:
//   "network", "connection", "dns", "timed out"       Network
//   "signature", "untrusted", "tampered"              Verification
//   "os error 112", "no space", "disk full"           DiskFull
//   "did not exit", "still running"                   AppStillRunning
//   none of them                                      OtherFailure
ErrorClass classify_error(std::string_view message);

// The class's sentence in the current display language.
std::string error_message(ErrorClass error_class);

}  // namespace upd::ui
