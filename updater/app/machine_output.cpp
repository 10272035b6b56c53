/*
 * Serializes the check report, the apply result and the splash-check events into single lines of
 * compact JSON, and writes events to stdout. Each builder fills an ordered_json document field by
 * field, so keys come out in the order assigned, and appends "\n". The report builders turn a
 * serialization failure into an error result, while event_line replaces invalid UTF-8 instead.
 * emit_event formats the line outside the mutex and holds it only around the write.
 */
#include "updater/app/machine_output.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/console.h"

namespace upd::engine {
namespace {

// ordered_json keeps keys in insertion order, which is the documented order.
using nlohmann::ordered_json;

// An empty optional becomes JSON null rather than a missing key, so every line keeps all its keys.
template <class T>
ordered_json or_null(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// Guards only the stdout write in emit_event. The report lines are returned to the caller and
// never take it.
std::mutex g_stdout_mutex;

}  // namespace

Result<std::string> check_report_line(const CheckReport& report) {
  ordered_json doc;
  doc["installed"] = or_null(report.installed);
  doc["latest"] = report.latest;
  doc["build"] = or_null(report.build);
  doc["version"] = or_null(report.version);
  doc["critical"] = report.critical;
  doc["download_estimate"] = report.download_estimate;
  try {
    return doc.dump() + "\n";
  } catch (const nlohmann::json::exception& e) {  // a version text that is not UTF-8
    return fail(std::string("serialize check json: ") + e.what());
  }
}

Result<std::string> apply_report_line(const ApplyReport& report) {
  ordered_json doc;
  doc["updated"] = report.updated;
  // When not updated, only the installed build follows. Build, version and stage times appear only
  // when updated.
  if (!report.updated) {
    doc["installed"] = or_null(report.installed);
  } else {
    doc["build"] = report.build;
    doc["version"] = report.version;
    // Milliseconds to one decimal, as the log line has them.
    auto ms = [](double value) { return static_cast<double>(static_cast<std::int64_t>(value * 10.0 + 0.5)) / 10.0; };
    const StageTimes& t = report.times;
    doc["stage_ms"] = ordered_json{{"plan", ms(t.plan_ms)},     {"download", ms(t.download_ms)},
                                   {"assemble", ms(t.assemble_ms)}, {"flush", ms(t.flush_ms)},
                                   {"move", ms(t.move_ms)},     {"finish", ms(t.finish_ms)},
                                   {"total", ms(t.total_ms())}};
    doc["flush_calls"] = t.flush_calls;
  }
  try {
    return doc.dump() + "\n";
  } catch (const nlohmann::json::exception& e) {  // a version text that is not UTF-8
    return fail(std::string("serialize apply json: ") + e.what());
  }
}

std::string event_line(const MachineEvent& event) {
  ordered_json doc;
  switch (event.kind) {
    case MachineEventKind::Checking:
      doc["event"] = "checking";
      break;
    case MachineEventKind::NoUpdate:
      doc["event"] = "no-update";
      doc["installed"] = or_null(event.installed);
      break;
    case MachineEventKind::UpdateAvailable:
      doc["event"] = "update-available";
      doc["build"] = event.build;
      doc["version"] = event.version;
      doc["download"] = event.download;
      doc["critical"] = event.critical;
      break;
    case MachineEventKind::WindowShown:
      doc["event"] = "window-shown";
      break;
    case MachineEventKind::Accepted:
      doc["event"] = "accepted";
      break;
    case MachineEventKind::Skipped:
      doc["event"] = "skipped";
      break;
    case MachineEventKind::Error:
      doc["event"] = "error";
      doc["message"] = event.message;
      break;
  }
  // Error texts may carry file names that are not UTF-8; replace rather than fail.
  return doc.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

void emit_event(const MachineEvent& event) {
  const std::string line = event_line(event);
  std::lock_guard lock(g_stdout_mutex);
  platform::write_stdout(line);
}

}  // namespace upd::engine
