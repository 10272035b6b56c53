/*
 * Turns an error into a window error class, and a class into its translated sentence; only the
 * consent-prompt sentence has a program name filled in.
 */
#include "updater/ui/runtime/error_class.h"

#include "platform/elevation.h"
#include "platform/system_error.h"
#include "updater/base/i18n.h"
#include "updater/base/i18n_texts.h"

namespace upd::ui {

ErrorClass classify_error(const Error& error) {
  ErrorKind kind = error.kind;
  // Only an error of kind Other with a nonzero system code is reclassified by that code; a zero
  // code keeps it as Other.
  if (kind == ErrorKind::Other && error.os_code != 0) kind = platform::os_error_kind(error.os_code);
  switch (kind) {
    case ErrorKind::Network: return ErrorClass::Network;
    case ErrorKind::Unreachable: return ErrorClass::ServerUnreachable;
    case ErrorKind::CorruptDownload: return ErrorClass::CorruptedDownload;
    case ErrorKind::Signature: return ErrorClass::Verification;
    case ErrorKind::DiskFull: return ErrorClass::DiskFull;
    case ErrorKind::AppStillRunning: return ErrorClass::AppStillRunning;
    case ErrorKind::NoConsentPrompt: return ErrorClass::NoConsentPrompt;
    case ErrorKind::AccessDenied:
    // Access denied gets the same class as Other.
    case ErrorKind::Other: return ErrorClass::OtherFailure;
  }
  // Reached only for a kind value outside the listed enumerators, such as one cast from a number.
  return ErrorClass::OtherFailure;
}

std::string error_message(ErrorClass error_class) {
  const auto index = static_cast<std::size_t>(error_class);
  // An index past the sentence table falls back to entry 5, the Generic class's sentence.
  if (index >= engine::texts::kErrorClass.size()) return std::string(engine::pick(engine::texts::kErrorClass[5]));
  std::string sentence(engine::pick(engine::texts::kErrorClass[index]));
  if (error_class == ErrorClass::NoConsentPrompt)
    sentence.replace(sentence.find("{}"), 2, platform::consent_prompt_program());
  return sentence;
}

}  // namespace upd::ui
