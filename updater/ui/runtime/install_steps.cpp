/*
 * Gives this build's steps for elevation, shortcuts, launching, uninstall and opening: each one
 * that would have to act returns an error or logs a warning saying it is not available.
 */
#include "updater/ui/runtime/install_steps.h"

#include <fmt/format.h>

#include "updater/base/log.h"

namespace upd::ui {

Elevation ensure_elevated(const std::filesystem::path&) { return Elevation::Proceed; }

Result<void> create_chosen_shortcuts(const std::filesystem::path&, bool start_menu, bool desktop) {
  // Choosing neither shortcut succeeds, so a flow that asks for none is not failed here.
  if (!start_menu && !desktop) return {};
  return fail("shortcuts are not available in this build");
}

Result<void> launch_app(const std::filesystem::path&) { return fail("launching quolaTalk is not available in this build"); }

Result<void> uninstall(const std::filesystem::path&, bool) { return fail("uninstall is not available in this build"); }

void shell_open(const std::string& target) {
  engine::log_warn(fmt::format("open {}: opening links and folders is not available in this build", target));
}

}  // namespace upd::ui
