// The updater with its window, where the system's consent prompt is replaced by an
// answer from outside: the one part of an elevated start that Wine cannot show (it has
// no prompt, and every process it starts holds an administrator's token). Everything
// else is the updater's own: the write probe, the window's flow and the elevated copy,
// which is this program again with "--elevated".
//
// UPD_TEST_CONSENT names a file. When the window asks for the rights, this process
// waits until the file holds "accept" or "decline", as a person would answer the
// prompt; with "accept" it starts the elevated copy and waits for it.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/child_process.h"
#include "platform/elevation.h"
#include "platform/process.h"
#include "updater/app/entry.h"
#include "updater/app/front_end_window.h"
#include "updater/base/locations.h"

namespace {

std::string answer_from(const std::string& file) {
  for (;;) {
    std::ifstream in(file);
    std::string answer;
    if (in >> answer && (answer == "accept" || answer == "decline")) return answer;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

upd::engine::ElevationSystem consent_from(std::string file) {
  return {
      [] { return false; },
      [] { return upd::engine::locate_running_executable("locate running executable"); },
      [file](const std::filesystem::path& program, const std::vector<std::string>& args,
             const std::function<void()>& started) -> upd::Result<upd::platform::ElevatedRun> {
        if (answer_from(file) == "decline") return upd::platform::ElevatedRun{true, 0};
        if (started) started();
        auto code = upd::platform::run_to_end(program, args);
        if (!code) return tl::unexpected(code.error());
        return upd::platform::ElevatedRun{false, *code};
      },
  };
}

}  // namespace

int main(int argc, char** argv) {
  const char* file = std::getenv("UPD_TEST_CONSENT");
  upd::ui::RuntimeHooks hooks;
  if (file != nullptr) hooks.elevation = consent_from(file);
  return upd::engine::run_process(upd::platform::program_arguments(argc, argv), upd::app::window_front_end(hooks));
}
