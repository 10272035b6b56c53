// quolatalk-updater: a thin main over the engine's process entry.
#include "platform/process.h"
#include "updater/app/entry.h"
#include "updater/app/front_end.h"

int main(int argc, char** argv) {
  return upd::engine::run_process(upd::platform::program_arguments(argc, argv), upd::app::front_end());
}
