// The updater's log: one line per event, "{timestamp} | {LEVEL} | {message}", to
// stderr and, once open_log has run, to updater.log. Messages are English.
//
// Thread-safety: every function may be called from any thread. Each line is written
// to stderr and to the file under one mutex, so lines never interleave in either,
// however long they are. Lines are timestamped before the lock is taken.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/result.h"

namespace upd::engine {

// Above this size the log is moved to updater.prev.log when it is opened.
inline constexpr std::uintmax_t kLogRotateBytes = 5'242'880;

// Opens "<updater dir>/logs/updater.log" for appending, rotating it first when it
// is larger than kLogRotateBytes. Every failure is silent: the log then goes to
// stderr only. Call once per process, before any mode runs.
void open_log();

// The same for an explicit log directory (tests).
void open_log_in(const std::filesystem::path& log_dir);

// Closes the file; later lines go to stderr only.
void close_log();

void log_info(std::string_view message);
void log_warn(std::string_view message);
void log_error(std::string_view message);

// For best-effort steps whose failure changes nothing that is installed (clean-ups):
// logs WARN "{what}: {error}" when `result` failed. Returns whether it succeeded.
bool warn_if_error(const Result<void>& result, std::string_view what);

// Test hook: also hands every line (without its line break) to `sink`, under the
// log's mutex. An empty function removes it.
using LogSink = std::function<void(std::string_view line)>;
void set_log_sink_for_tests(LogSink sink);

}  // namespace upd::engine
