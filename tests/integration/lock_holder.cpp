// Test helper: takes the updater's instance lock as the updater does (or, given an
// installation folder as argv[3], that installation's work folder as an update run
// does), creates the file named by argv[1] once it holds it, keeps it for argv[2]
// milliseconds and exits.
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "updater/app/instance_lock.h"
#include "updater/pipeline/work_folder.h"

namespace {

void hold(const char* ready, const char* milliseconds) {
  std::ofstream(ready) << "locked\n";
  std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(milliseconds)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4) {
    auto work = upd::engine::take_work_folder(argv[3]);
    if (!work) return 3;
    hold(argv[1], argv[2]);
    return 0;
  }
  if (argc != 3) return 2;
  auto lock = upd::engine::acquire_instance_lock({});
  if (!lock) return 3;
  hold(argv[1], argv[2]);
  return 0;
}
