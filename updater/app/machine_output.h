// Output meant for programs: the --check --json report, the --apply --json result and
// the splash-check event lines. Each is one line of compact JSON, keys in a fixed
// order, then "\n", on stdout.
//
//   {"installed":118,"latest":false,"build":120,"version":"1.4.0","critical":false,"download_estimate":12345678}
//   {"updated":true,"build":120,"version":"1.4.0","stage_ms":{"plan":1.2,"download":3.4,"assemble":5.6,
//    "flush":7.8,"move":0.9,"finish":1.0,"total":19.9},"flush_calls":5}
//   {"updated":false,"installed":118}
//   {"event":"update-available","build":120,"version":"1.4.0","download":12345678,"critical":false}
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/result.h"
#include "updater/pipeline/update_run.h"

namespace upd::engine {

struct CheckReport {
  std::optional<std::uint64_t> installed;  // null: nothing installed or installed.json unreadable
  bool latest = true;                      // nothing newer to install
  std::optional<std::uint64_t> build;      // the feed's latest release, if any
  std::optional<std::string> version;
  bool critical = false;
  std::uint64_t download_estimate = 0;     // bytes; 0 unless an update is available
};

// The report's line, with its line break. Fails with "serialize check json: {}".
[[nodiscard]] Result<std::string> check_report_line(const CheckReport& report);

// The --apply --json line: an update installed `build` (`version`) with these stage
// times, or none was (nothing newer, no releases): `updated` false with the installed
// build (null: none). Fails with "serialize apply json: {}".
struct ApplyReport {
  bool updated = false;
  std::optional<std::uint64_t> installed;  // when not updated
  std::uint64_t build = 0;                 // when updated
  std::string version;                     // when updated
  StageTimes times;                        // when updated
};
[[nodiscard]] Result<std::string> apply_report_line(const ApplyReport& report);

enum class MachineEventKind { Checking, NoUpdate, UpdateAvailable, WindowShown, Accepted, Skipped, Error };

struct MachineEvent {
  MachineEventKind kind = MachineEventKind::Checking;
  std::optional<std::uint64_t> installed;  // NoUpdate
  std::uint64_t build = 0;                 // UpdateAvailable
  std::string version;                     // UpdateAvailable
  std::uint64_t download = 0;              // UpdateAvailable
  bool critical = false;                   // UpdateAvailable
  std::string message;                     // Error
};

// The event's line, with its line break.
std::string event_line(const MachineEvent& event);

// Writes the event's line to stdout and flushes it, under a lock so that lines from
// the main thread and the window's worker never interleave. Write errors are ignored.
void emit_event(const MachineEvent& event);

}  // namespace upd::engine
