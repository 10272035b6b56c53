// How the release tool learns the version of an updater program it is about to
// publish, on any machine and for any target platform: the updater carries its
// version as plain ASCII behind a fixed marker in its read-only data,
//
//   "quolatalk-updater-version:" <major.minor.patch> NUL
//
// and the release tool finds it by scanning the file's bytes. This works the same
// for a Windows .exe read on Linux and for a Linux build, needs no loader and no
// resource parser, and cannot drift from the version the program reports, because
// the program's own version text is the tail of that marker.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

// The marker as a literal, so that the updater can build its version text from it.
#define UPD_UPDATER_VERSION_MARKER "quolatalk-updater-version:"

namespace upd::format {

// The version behind the marker in a program's bytes. A marker occurrence not
// followed by a version (three dot-separated decimal numbers, then a NUL byte) is
// ignored. Errors: "no version marker found", "version markers disagree ({} and {})".
[[nodiscard]] Result<std::string> find_updater_version(std::string_view program_bytes);

// A version as format/version.h reads it, without surrounding white space.
bool is_updater_version(std::string_view text);

}  // namespace upd::format
