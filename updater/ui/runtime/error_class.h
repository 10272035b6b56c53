// What the window says about a failure: a class, chosen from the error's kind, that
// stands for one short translated sentence. The raw message only goes to the log.
#pragma once

#include <cstdint>
#include <string>

#include "platform/result.h"

namespace upd::ui {

// The values are stable: they index the sentence table and are kept as numbers. A new
// class takes the next number.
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
  ServerUnreachable = 9,
  CorruptedDownload = 10,
  AdminNeededToRepair = 11,
  FolderNotEmpty = 12,
  FilesLeft = 13,
  NoConsentPrompt = 14,
};

// "No error is shown" in JobContext::last_error_class.
inline constexpr std::uint8_t kNoErrorClass = 255;

// The class of an error by its kind; an error of no particular kind that carries a
// system error code takes the kind of that code (a full disk, for one):
//   Network          Network            no answer: name resolution, TLS, timeout
//   Unreachable      ServerUnreachable  refused connection, 5xx from every try
//   CorruptDownload  CorruptedDownload  fetched or assembled bytes fail their hash
//   Signature        Verification       no trusted key verifies a document
//   DiskFull         DiskFull
//   AppStillRunning  AppStillRunning
//   NoConsentPrompt  NoConsentPrompt    its sentence names the missing program
//   anything else    OtherFailure
ErrorClass classify_error(const Error& error);

// The class's sentence in the current display language.
std::string error_message(ErrorClass error_class);

}  // namespace upd::ui
