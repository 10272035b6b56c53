// Runs an uninstall from wherever this program is copied to (inside the installation
// or outside it) and prints what it asked of the window, one request per line.
//   uninstall_driver <install dir> <delete data: 0|1>
#include <cstdio>
#include <string>

#include "updater/install/uninstall.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  upd::engine::WindowLink window;
  auto say = [](const std::string& line) { std::printf("%s\n", line.c_str()); };
  window.store_exit_code = [&](std::uint8_t code) { say("exit code " + std::to_string(code)); };
  window.hide_window = [&] { say("hide"); };
  window.show_window = [&] { say("show"); };
  window.quit = [&] { say("quit"); };
  window.report_error = [&](upd::engine::WindowError error) { say("error " + std::to_string(int(error))); };
  window.report_failure = [&](const upd::Error& error) { say("failure " + error.message); };
  window.show_busy = [&](const std::string& text) { say("busy " + text); };
  upd::engine::uninstall(window, argv[1], std::string(argv[2]) == "1");
  return 0;
}
