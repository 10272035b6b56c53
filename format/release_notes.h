// Reading and writing release-notes documents, one per build that has notes:
//
//   {
//     "summary": { "ru": "...", "en": "..." },   optional; absent: both texts empty
//     "notes":   { "ru": "...", "en": "..." }    optional; absent: both texts empty
//   }
//
// `summary` and `notes` may be absent but not null; `ru` and `en` may be absent or
// null (both mean empty). The array form may leave out trailing values, which then
// take their defaults. Otherwise the record rules of record_fields.h apply.
#pragma once

#include <string>
#include <string_view>

#include "format/records.h"
#include "platform/result.h"

namespace upd::format {

// Parses a release-notes document. Fails with "{name}: parse failed: {detail}".
[[nodiscard]] Result<ReleaseNotes> parse_release_notes(std::string_view document, std::string_view name);

// The document as indented JSON with every member written. Reads back equal.
// Fails only on a text that is not UTF-8.
[[nodiscard]] Result<std::string> release_notes_to_json(const ReleaseNotes& notes);

}  // namespace upd::format
