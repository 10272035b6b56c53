// Code of the program's own that is carried inside the executable and loaded only when
// a run needs it (the window: its toolkit takes longer to load than most runs take).
//
// POSIX: the image is written to an anonymous in-memory file and loaded from there;
// nothing is written to disk. Windows: the image is written into a fresh folder that
// only this user can enter (platform/private_dir.h) and loaded from there.
// A loaded module stays loaded until the process ends.
//
// Thread-safety: load from one thread; symbol() may be called from any thread.
#pragma once

#include <span>
#include <string_view>

#include "platform/result.h"

namespace upd::platform {

class LoadedModule {
 public:
  // The address of the exported `name`, or nullptr when the module has none.
  void* symbol(const char* name) const;

 private:
  friend Result<LoadedModule> load_module_image(std::span<const unsigned char> image, std::string_view name);
  explicit LoadedModule(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

// Loads the shared library whose file bytes are `image`; `name` names it for the
// system (and for the loader's messages). Errors: "load module {}: {}" with the name
// and the system's text.
[[nodiscard]] Result<LoadedModule> load_module_image(std::span<const unsigned char> image, std::string_view name);

}  // namespace upd::platform
