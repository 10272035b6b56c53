// A build with the window on a system where the window is a module of its own: the
// executable carries the module's image (window_module_image.S) and loads it the first
// time a run opens the window, so that the runs without a window never load the
// toolkit and its libraries.
#include <mutex>
#include <span>

#include <fmt/format.h>

#include "platform/loadable_module.h"
#include "updater/app/front_end.h"
#include "updater/app/window_module.h"

extern "C" const unsigned char upd_window_module_image[];
extern "C" const unsigned char upd_window_module_image_end[];

namespace upd::app {
namespace {

using upd::engine::Flags;

// The module's front end; loaded once, on first use.
Result<const upd::engine::FrontEnd*> window() {
  static std::once_flag once;
  static Result<upd::engine::FrontEnd> loaded = fail("the updater window was not loaded");
  std::call_once(once, [] {
    const std::span<const unsigned char> image(upd_window_module_image,
                                               static_cast<std::size_t>(upd_window_module_image_end -
                                                                        upd_window_module_image));
    auto module = platform::load_module_image(image, "quolatalk-updater-window");
    if (!module) {
      loaded = fail(fmt::format("the updater window cannot be opened: {}", module.error().message));
      return;
    }
    auto entry = reinterpret_cast<WindowModuleEntry>(module->symbol(kWindowModuleEntry));
    if (entry == nullptr) {
      loaded = fail(fmt::format("the updater window cannot be opened: no {}", kWindowModuleEntry));
      return;
    }
    upd::engine::FrontEnd front;
    entry(&front);
    loaded = std::move(front);
  });
  if (!loaded) return tl::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace

upd::engine::FrontEnd front_end() {
  upd::engine::FrontEnd front;
  front.run_window = [](const Flags& flags) -> Result<int> {
    UPD_TRY_ASSIGN(auto loaded, window());
    return loaded->run_window(flags);
  };
  front.splash_window = [](const Flags& flags, upd::engine::SplashOffer offer) -> Result<int> {
    UPD_TRY_ASSIGN(auto loaded, window());
    return loaded->splash_window(flags, std::move(offer));
  };
  return front;
}

}  // namespace upd::app
