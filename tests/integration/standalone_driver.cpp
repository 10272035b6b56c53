// Runs standalone_self_update as a window boot would, in a process of its own, so
// that a test can watch it replace its own file and end.
//
//   standalone_driver <base url> <public key> <channel> [--fail-replace] -- <args...>
//
// The window's language comes from "--lang ru" among <args>, as the window would
// choose it. --fail-replace makes writing the replacement beside this executable fail with
// "permission denied". A hand-over exits 0; otherwise it prints "install screen" and
// exits 5.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "updater/base/i18n.h"
#include "updater/net/nodes.h"
#include "updater/self/standalone.h"

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  std::vector<std::string> args;
  bool fail_replace = false;
  int i = 4;
  for (; i < argc && std::string(argv[i]) != "--"; ++i)
    if (std::string(argv[i]) == "--fail-replace") fail_replace = true;
  for (++i; i < argc; ++i) args.emplace_back(argv[i]);
  for (std::size_t a = 0; a + 1 < args.size(); ++a)
    if (args[a] == "--lang" && args[a + 1] == "ru") upd::engine::set_display_language(upd::engine::Lang::Russian);

  if (fail_replace) {
    const std::string beside = upd::platform::current_executable_path()->string() + ".new";
    upd::platform::set_fault_hook([beside](std::string_view operation, const std::filesystem::path& path) {
      return operation == "write" && path == beside ? EACCES : 0;
    });
  }
  upd::engine::NodeSet nodes({argv[1]});
  const auto outcome = upd::engine::standalone_self_update({nodes, argv[3], "win32-x64", {argv[2]}, args, [](std::string_view status) {
                                         std::printf("status: %.*s\n", static_cast<int>(status.size()),
                                                     status.data());
                                       }});
  if (outcome == upd::engine::Delegation::HandedOver) return 0;
  std::printf("install screen\n");
  return 5;
}
