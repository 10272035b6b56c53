// Reading and writing feeds. One feed per channel and platform names the newest
// build, the newest updater and the release history:
//
//   {
//     "schema": 1,                         unsigned 32-bit, must be 1
//     "channel": "stable",                 must equal the requested channel
//     "platform": "win32-x64",             must equal the requested platform
//     "latest": {                          optional (absent or null: nothing published)
//       "build": 1042,                     unsigned 64-bit
//       "version": "2.4.1",
//       "prefix": "...",                   carried, not interpreted
//       "date": "2026-11-30",
//       "manifest": "manifest-1042-win32-x64.json",
//       "notes": "notes-1042.json",        optional
//       "critical": false,
//       "install_size": 123,               unsigned 64-bit, carried
//       "fresh_download_estimate": 45,     unsigned 64-bit, carried
//       "manifest_hash": "<64 hex>"        extension, optional: BLAKE3 of the manifest
//                                          document's exact bytes
//       "rollout_percent": 10              extension, optional: staged rollout, the share
//                                          of installations (0-100) offered the build
//     },
//     "updater": { "version": "1.3.0" },
//     "history": [                         may be empty
//       { "build": 1041, "version": "2.4.0", "date": "...", "notes": "..." }   notes optional
//     ],
//     "expires": "2027-01-15T12:00:00Z",   extension, optional: the feed is stale after
//                                          this UTC time (the utc_time.h format)
//     "critical_since": 1040               extension, optional: lowest build every
//                                          installation must reach; positive
//   }
//
// The record rules of record_fields.h apply (exact keys, unknown keys ignored, array
// form accepted, strict unsigned integers). Extension fields may be absent or null,
// are read from the object form only (the array forms keep their nine and six
// values), and are written only when set. Their own rules are checked when read:
// "key 'manifest_hash': expected 64 lower-case hexadecimal characters", "key
// 'expires': expected a UTC time such as 2027-01-15T12:00:00Z", "key
// 'critical_since': expected a positive build number", "key 'rollout_percent': expected a
// percentage from 0 to 100" (each with the position).
#pragma once

#include <string>
#include <string_view>

#include "format/records.h"
#include "platform/result.h"

namespace upd::format {

inline constexpr std::uint32_t kMaxRolloutPercent = 100;

// Parses the JSON text of a feed with the record rules only (no checks of schema,
// channel or platform). Fails with the reader's detail text.
[[nodiscard]] Result<Feed> feed_from_json(std::string_view document);

// Parses and accepts a fetched feed, in this order:
//   1. parse: "{name}: parse failed: {detail}";
//   2. "{name}: schema {} (expected 1)";
//   3. "{name}: channel '{}' != requested '{}'";
//   4. "{name}: platform '{}' != requested '{}'".
[[nodiscard]] Result<Feed> parse_feed(std::string_view document, std::string_view name, std::string_view channel,
                                      std::string_view platform);

// The feed as indented JSON in field order (the layout of Manifest::to_json_pretty).
// An absent `latest` is written as null, an absent `notes` is left out. Reads back
// equal. Fails only on a text that is not UTF-8.
[[nodiscard]] Result<std::string> feed_to_json(const Feed& feed);

}  // namespace upd::format
