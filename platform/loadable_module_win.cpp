// Windows loads a library only from a file: the image goes into a fresh folder of
// this user's alone in the temporary folder, named after this process. The folder
// stays behind while the library is loaded; the next process of the same number
// replaces it.
#include "platform/loadable_module.h"

#include <windows.h>

#include <string>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/private_dir.h"
#include "platform/process.h"
#include "platform/system_error.h"

namespace upd::platform {

void* LoadedModule::symbol(const char* name) const {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

Result<LoadedModule> load_module_image(std::span<const unsigned char> image, std::string_view name) {
  const std::string label(name);
  auto failed = [&](const std::string& text) { return fail(fmt::format("load module {}: {}", label, text)); };
  const auto folder = temp_dir() / fmt::format("quolatalk-module-{}", current_process_id());
  if (auto made = create_fresh_private_dir(folder); !made) return failed(made.error().message);
  const auto file = folder / (label + ".dll");
  const std::string_view bytes(reinterpret_cast<const char*>(image.data()), image.size());
  if (auto written = write_file(file, bytes, /*flush_to_disk=*/false); !written)
    return failed(written.error().message);
  HMODULE handle = ::LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (handle == nullptr) return failed(os_error_text(static_cast<int>(::GetLastError())));
  return LoadedModule(handle);
}

}  // namespace upd::platform
