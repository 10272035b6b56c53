// Prints the installation that locate_install finds for a window start, or
// "nothing", so that a test can copy this executable anywhere and see which folder
// it would manage.
//
//   locate_driver [<target>]
//
// The configuration is read from where the updater keeps it, as the window does.
#include <cstdio>
#include <optional>
#include <string>

#include "updater/base/config.h"
#include "updater/install/discovery.h"
#include "updater/base/locations.h"

int main(int argc, char** argv) {
  upd::engine::Config config;
  if (auto path = upd::engine::config_path()) config = upd::engine::load_config(*path).config;
  std::optional<std::string> target;
  if (argc > 1) target = argv[1];
  const auto found = upd::engine::locate_install(config, target);
  std::printf("%s\n", found ? found->c_str() : "nothing");
  return 0;
}
