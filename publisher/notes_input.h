// The release-notes file a release engineer writes for `release --notes`. It is read
// more strictly than the published document is, so that a typo cannot publish
// empty or partial notes:
//
//   {
//     "summary": { "en": "Faster start", "ru": "..." },
//     "notes":   { "en": "- Starts twice as fast\n- ...", "ru": "..." }
//   }
//
// Exactly these keys: both sections, each with both languages, each text a string
// that is not empty or only white space. Anything else fails with the place in the
// file as a path ("summary.en") and its line and column.
#pragma once

#include <filesystem>
#include <string_view>

#include "format/records.h"
#include "platform/result.h"

namespace upd::publisher {

// Errors (after "{name}: "): the JSON reader's detail; "expected an object at the
// top, found {kind}"; "unknown key '{path}'" (with a hint to the allowed keys);
// "missing '{path}'"; "'{path}' repeated"; "'{path}': expected a string, found
// {kind}"; "'{path}' is empty"; each followed by " at line L, column C".
[[nodiscard]] Result<format::ReleaseNotes> read_notes_input(std::string_view document, std::string_view name);

// The notes file at `file`, read with read_notes_input. Errors: "notes {file}: {detail}".
[[nodiscard]] Result<format::ReleaseNotes> read_notes_file(const std::filesystem::path& file);

}  // namespace upd::publisher
