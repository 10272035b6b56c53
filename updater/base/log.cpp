#include "updater/base/log.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "format/utc_time.h"
#include "platform/console.h"
#include "platform/files.h"
#include "updater/base/locations.h"

namespace upd::engine {
namespace {

std::mutex g_log_mutex;
std::FILE* g_log_file = nullptr;  // guarded by g_log_mutex
LogSink g_log_sink;               // guarded by g_log_mutex

thread_local std::vector<HeldLogLine>* t_held = nullptr;

// A message can carry text from outside (a path given on the command line, a node's
// answer): a line break in it would start a forged line of its own, so control
// characters are written as escapes. Backslashes stay as they are (Windows paths).
std::string escape_controls(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    const auto byte = static_cast<unsigned char>(message[i]);
    if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\x{:02x}", byte);
    } else if (byte == 0xc2 && i + 1 < message.size() && static_cast<unsigned char>(message[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(message[i + 1]) <= 0x9f) {
      // The C1 controls (U+0080 to U+009F), NEL among them, end a line for some readers.
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(message[++i]));
    } else {
      out += message[i];
    }
  }
  return out;
}

void write_line(std::string_view level, std::string_view message) {
  if (t_held != nullptr) {
    t_held->push_back({level, std::string(message)});
    return;
  }
  std::string line = fmt::format("{} | {} | {}\n", format::utc_timestamp(), level, escape_controls(message));
  // stderr is written under the mutex too: a pipe takes a long line in several
  // pieces, and another thread's line must not land between them.
  std::lock_guard lock(g_log_mutex);
  platform::write_stderr(line);
  if (g_log_file != nullptr) {
    std::fwrite(line.data(), 1, line.size(), g_log_file);
    std::fflush(g_log_file);
  }
  if (g_log_sink) g_log_sink(std::string_view(line).substr(0, line.size() - 1));
}

}  // namespace

void open_log_in(const std::filesystem::path& log_dir) {
  if (!platform::create_dirs(log_dir)) return;
  const auto current = log_dir / kLogFileName;
  std::error_code ec;
  const auto size = std::filesystem::file_size(current, ec);
  if (!ec && size > kLogRotateBytes) warn_if_error(platform::rename_replace(current, log_dir / "updater.prev.log"), "rotate log");

  // Append mode; other processes may read, write and delete it meanwhile.
  std::FILE* file = platform::open_append_shared(current);
  if (file == nullptr) return;
  std::lock_guard lock(g_log_mutex);
  if (g_log_file != nullptr) std::fclose(g_log_file);
  g_log_file = file;
}

void open_log() {
  auto dir = log_dir();
  if (!dir) return;
  open_log_in(*dir);
}

void close_log() {
  std::lock_guard lock(g_log_mutex);
  if (g_log_file != nullptr) std::fclose(g_log_file);
  g_log_file = nullptr;
}

void set_log_sink_for_tests(LogSink sink) {
  std::lock_guard lock(g_log_mutex);
  g_log_sink = std::move(sink);
}

void hold_log_lines(std::vector<HeldLogLine>* into) { t_held = into; }

void write_log_lines(const std::vector<HeldLogLine>& lines) {
  for (const auto& line : lines) write_line(line.level, line.message);
}

void log_info(std::string_view message) { write_line("INFO", message); }
void log_warn(std::string_view message) { write_line("WARN", message); }
void log_error(std::string_view message) { write_line("ERROR", message); }

bool warn_if_error(const Result<void>& result, std::string_view what) {
  if (result) return true;
  log_warn(fmt::format("{}: {}", what, result.error().message));
  return false;
}

}  // namespace upd::engine
