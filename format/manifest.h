// Reading and checking manifests. A manifest lists every file of one build:
//
//   {
//     "schema": 1,                    unsigned 32-bit, must be 1
//     "build": 1042,                  unsigned 64-bit
//     "version": "2.4.1",
//     "prefix": "...",                carried, not interpreted
//     "platform": "win32-x64",
//     "electron": "28.1.0",           carried, not interpreted
//     "created": "...",               carried, not parsed
//     "files": [
//       {
//         "path": "resources/app.asar",   relative path (rel_path.h)
//         "size": 123,                    unsigned 64-bit
//         "blake3": "<64 hex>",           hash of the whole file
//         "mode": 420,                    unsigned 32-bit, carried
//         "chunks": [
//           { "hash": "<64 hex>", "offset": 0, "size": 123, "zsize": 57 }
//         ]
//       }
//     ],
//     "channel": "stable"             extension, optional: the channel the manifest
//                                     was published for; not empty
//   }
//
// Every field but the extension is required. The record rules of record_fields.h
// apply (exact keys, unknown keys ignored, array form accepted, strict unsigned
// integers). The extension may be absent or null, is read from the object form only
// (the array form keeps its eight values) and is written only when set; an empty
// channel fails with "key 'channel': expected a channel name, found an empty text".
#pragma once

#include <cstdint>
#include <string_view>

#include "format/records.h"
#include "platform/result.h"

namespace upd::format {

// Parses the JSON text of a manifest with the record rules only (no validation).
// Fails with the reader's detail text ("<problem> at line L, column C").
[[nodiscard]] Result<Manifest> manifest_from_json(std::string_view document);

// Parses and accepts a fetched manifest, in this order:
//   1. parse: "{name}: parse failed: {detail}";
//   2. Manifest::validate, whose message is returned unchanged;
//   3. "{name}: build {} != feed latest {}" unless build == expected_build;
//   4. "{name}: platform '{}' != requested '{}'".
[[nodiscard]] Result<Manifest> parse_manifest(std::string_view document, std::string_view name,
                                              std::uint64_t expected_build, std::string_view platform);

}  // namespace upd::format
