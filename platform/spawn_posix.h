// What the POSIX child-process facilities share: posix_spawn rather than fork (no code
// of ours runs between fork and exec; the child's descriptors are set up by the file
// actions alone), the program executed directly, with no PATH search and no shell.
// Internal to the platform layer.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace upd::platform {

// The file actions and attributes of one spawn, released whatever happens.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// Default signal dispositions in the child: we ignore SIGPIPE, the child should not
// inherit that; no signal blocked. `extra_flags` are further POSIX_SPAWN_* flags.
void reset_signals(posix_spawnattr_t* attributes, short extra_flags);

// Starts `program` with `args` (argv[0] is the program's path) and the current
// environment. Error: the system's text of posix_spawn's code.
[[nodiscard]] Result<pid_t> spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                                  SpawnSetup& setup);

}  // namespace upd::platform
