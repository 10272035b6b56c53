// What the chat application does with the splash check's event lines: the part of
// the reference reader (splash_caller.cpp, splash_caller_win.cpp) that is the same on
// every system.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace splash {

// Appends `what` and a newline to the file named by SPLASH_CALLER_RECORD, if set.
inline void record(const char* what) {
  if (const char* file = std::getenv("SPLASH_CALLER_RECORD")) std::ofstream(file, std::ios::app) << what << "\n";
}

// What the application does with one event line.
enum class Action { Continue, MakeWay };

// "checking": keep the splash screen up. "no-update", "error", or the updater's exit:
// start as usual. "window-shown": the updater's window is up, the splash can go.
// "accepted": the update needs the application's files; leave. Anything that is not
// an event is ignored.
inline Action on_event(const std::string& line) {
  const auto event = nlohmann::json::parse(line, nullptr, false);
  if (event.is_discarded() || !event.is_object()) return Action::Continue;
  return event.value("event", "") == "accepted" ? Action::MakeWay : Action::Continue;
}

}  // namespace splash
