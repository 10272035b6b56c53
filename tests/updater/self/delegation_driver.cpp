// Runs the standalone delegation of a window start from wherever a test copies this
// executable, so that the copy can lie inside or outside an installation.
//
//   delegation_driver <target> [args...]
//
// Prints "handed over" or "run as is"; the log goes to standard error.
#include <cstdio>
#include <string>
#include <vector>

#include "updater/base/config.h"
#include "updater/self/standalone.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::vector<std::string> args(argv + 2, argv + argc);
  const auto delegation = upd::engine::standalone_delegation(upd::engine::Config{}, std::string(argv[1]), args);
  std::printf("%s\n", delegation == upd::engine::Delegation::HandedOver ? "handed over" : "run as is");
  return 0;
}
