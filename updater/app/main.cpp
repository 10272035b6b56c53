// quolatalk-updater: a thin main over the engine's process entry.
#include <string>
#include <vector>

#include "updater/app/entry.h"
#include "updater/app/front_end.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return upd::engine::run_process(args, upd::app::front_end());
}
