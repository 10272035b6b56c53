// What the engine's window-side operations (elevation, launching, uninstall) need
// from the window, as plain values and callbacks, so that the engine stays free of
// the toolkit. The window runtime fills one from its job context; tests fill one
// with recorders.
//
// Thread-safety: the operations run on the window's worker thread and call these
// callbacks there; each callback posts to the window's event loop itself (and does
// nothing once the window is gone). `store_exit_code` guards its slot on its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace upd::engine {

// The window's error classes that these operations report directly, with the numbers
// the window uses for them. The other classes come from classifying an error by its
// kind (`report_failure`).
enum class WindowError : std::uint8_t {
  Generic = 5,
  UpdateNeedsAdmin = 6,
  RemoveNeedsAdmin = 7,
  ElevationFailed = 8,
  FolderNotEmpty = 12,  // a fresh install into a folder that holds other files
  FilesLeft = 13,       // removed, but files that were not part of the installation stayed
  NoConsentPrompt = 14, // nothing here can ask for administrator rights
};

struct WindowLink {
  bool elevated = false;           // this process is an elevated copy (--elevated)
  std::vector<std::string> args;   // the process's arguments, without the program

  std::function<void(std::uint8_t code)> store_exit_code;   // the code the window process ends with
  std::function<void()> hide_window;
  std::function<void()> show_window;
  std::function<void()> quit;                                // ends the window's event loop
  std::function<void(WindowError error)> report_error;       // error screen with that class's sentence
  std::function<void(const Error& error)> report_failure;    // error screen, class from the error's kind
  std::function<void(const std::string& text)> show_busy;    // progress screen, running bar, no cancel
  // Called once an elevated copy has started with the rights, where the system tells
  // (platform::run_elevated); may be empty.
  std::function<void()> elevated_copy_started;
};

}  // namespace upd::engine
