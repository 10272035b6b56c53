// The updater's log: one line per event, "{timestamp} | {LEVEL} | {message}", to
// stderr and, once open_log has run, to updater.log. Messages are English.
//
// Thread-safety: every function may be called from any thread. Each line is written
// to stderr and to the file under one mutex, so lines never interleave in either,
// however long they are. Lines are timestamped before the lock is taken.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace upd::engine {

// Above this size the log is moved to updater.prev.log when it is opened.
inline constexpr std::uintmax_t kLogRotateBytes = 5'242'880;
// The log file's name in the log folder.
inline constexpr const char* kLogFileName = "updater.log";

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

// A line held back by hold_log_lines: its level ("INFO", "WARN", "ERROR") and message.
struct HeldLogLine {
  std::string_view level;
  std::string message;
};

// While `into` is set, the lines that the calling thread logs are appended to it
// instead of being written; nullptr writes them again. Work that runs on several
// threads holds its lines this way and hands them to write_log_lines in a fixed
// order, so that the log reads the same however the threads were scheduled.
void hold_log_lines(std::vector<HeldLogLine>* into);

// Writes held lines, in order, as if they were logged now.
void write_log_lines(const std::vector<HeldLogLine>& lines);

// Test hook: also hands every line (without its line break) to `sink`, under the
// log's mutex. An empty function removes it.
using LogSink = std::function<void(std::string_view line)>;
void set_log_sink_for_tests(LogSink sink);

}  // namespace upd::engine
