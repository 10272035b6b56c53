/*
 * Records the installation's folder and build under the per-user registry key, so that later runs
 * can find it. write_values creates the key and sets the two values in order, stopping at the
 * first failure; write_install_registry turns that failure into a single WARN line.
 */
#include "updater/install/install_registry.h"

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/registry.h"
#include "updater/base/locations.h"
#include "updater/base/log.h"

namespace upd::engine {
namespace {

Result<void> write_values(const std::filesystem::path& install_dir, std::uint64_t build) {
  UPD_TRY_CONTEXT(platform::registry_create_key(kRegistryKey), fmt::format("create HKCU\\{}", kRegistryKey));
  platform::RegistryValue dir{platform::RegistryType::String, platform::path_text(install_dir), 0};
  UPD_TRY_CONTEXT(platform::registry_set_value(kRegistryKey, "InstallDir", dir), "set InstallDir");
  // The build is cut to 32 bits: build 4294967297 is stored as 1.
  platform::RegistryValue number{platform::RegistryType::Dword, {}, static_cast<std::uint32_t>(build)};
  UPD_TRY_CONTEXT(platform::registry_set_value(kRegistryKey, "InstallBuild", number), "set InstallBuild");
  return {};
}

}  // namespace

void write_install_registry(const std::filesystem::path& install_dir, std::uint64_t build) {
  if (auto written = write_values(install_dir, build); !written)
    log_warn(fmt::format("registry write failed: {}", written.error().message));
}

}  // namespace upd::engine
