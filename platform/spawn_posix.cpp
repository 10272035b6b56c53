/*
 * Starts child processes through posix_spawn. A caller fills a SpawnSetup, optionally through
 * reset_signals, which sets SIGPIPE back to default in the child, empties its mask and adds any
 * extra flags, then passes it to spawn, which builds argv and runs the program with the current
 * environment.
 */
#include "platform/spawn_posix.h"

#include <signal.h>

#include "platform/system_error.h"

extern char** environ;

namespace upd::platform {

void reset_signals(posix_spawnattr_t* attributes, short extra_flags) {
  sigset_t defaults;
  ::sigemptyset(&defaults);
  ::sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigdefault(attributes, &defaults);
  sigset_t none;
  ::sigemptyset(&none);
  ::posix_spawnattr_setsigmask(attributes, &none);
  ::posix_spawnattr_setflags(attributes,
                             static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | extra_flags));
}

Result<pid_t> spawn(const std::filesystem::path& program, const std::vector<std::string>& args, SpawnSetup& setup) {
  std::string program_text = program.string();
  // The args are copied so that spawn can hand posix_spawn non-const char pointers without
  // touching the caller's strings.
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  argv.push_back(program_text.data());
  for (auto& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns its error number rather than setting errno, so that number goes straight
  // into os_error.
  if (int code = ::posix_spawn(&pid, program_text.c_str(), setup.actions(), setup.attributes(), argv.data(), environ))
    return tl::unexpected(os_error(code));
  return pid;
}

}  // namespace upd::platform
