// Test helper: takes the updater's instance lock as the updater does, creates the
// file named by argv[1] once it holds it, keeps it for argv[2] milliseconds and exits.
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "updater/app/instance_lock.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto lock = upd::engine::acquire_instance_lock({});
  if (!lock) return 3;
  std::ofstream(argv[1]) << "locked\n";
  std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(argv[2])));
  return 0;
}
