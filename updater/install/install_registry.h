// The per-user registry values that let other programs and the next updater find
// the installation: HKCU\Software\quolaTalk, InstallDir (REG_SZ) and InstallBuild
// (REG_DWORD, the build's low 32 bits).
#pragma once

#include <cstdint>
#include <filesystem>

namespace upd::engine {

// Writes both values. Never fails: a problem is logged as
// "registry write failed: {}" at WARN and the remaining values are not written.
void write_install_registry(const std::filesystem::path& install_dir, std::uint64_t build);

}  // namespace upd::engine
