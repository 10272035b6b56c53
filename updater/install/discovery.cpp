#include "updater/install/discovery.h"

#include <system_error>

#include <fmt/format.h>

#include "format/utf8.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "updater/base/locations.h"

namespace upd::engine {
namespace {

namespace fs = std::filesystem;

const fs::path kPerUserBelow = fs::path("Programs") / "quolaTalk";

fs::path path_from_utf8(std::string_view text) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// Any entry will do, even a dangling link: its presence is what marks the folder.
// An update killed between moving the old executable into the backup directory and
// moving the new one in leaves it only there; the folder is still an installation,
// and the next run must find it to finish the update.
bool has_app_exe(const fs::path& dir) {
  return platform::entry_exists(dir / kAppExeName) || platform::entry_exists(backup_dir(dir) / kAppExeName);
}

std::optional<fs::path> registry_install_dir() {
  auto value = platform::registry_get_value(kRegistryKey, "InstallDir");
  if (!value || !*value) return std::nullopt;
  const auto& found = **value;
  if (found.type != platform::RegistryType::String && found.type != platform::RegistryType::ExpandString)
    return std::nullopt;
  std::string_view text = found.text;
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  if (text.empty() || !format::is_valid_utf8(text)) return std::nullopt;
  return path_from_utf8(text);
}

// Where the installation is gets stored (config, registry) and used by other
// processes in other folders, so a relative path is resolved against the current
// folder once, here. Should even that fail, the path stays as it is.
fs::path made_absolute(const fs::path& dir) {
  std::error_code ec;
  auto absolute = fs::absolute(dir, ec);
  return ec ? dir : absolute;
}

std::optional<fs::path> default_dir(platform::KnownFolder folder, const fs::path& below) {
  auto base = platform::known_folder(folder);
  if (!base) return std::nullopt;
  return *base / below;
}

}  // namespace

bool is_source_tree(const fs::path& dir) {
  auto text = platform::read_file(dir / ".gitignore");
  if (!text || !format::is_valid_utf8(*text)) return false;
  return text->find(kSourceTreeMarker) != std::string::npos;
}

std::optional<fs::path> is_install_candidate(const fs::path& dir) {
  if (!has_app_exe(dir) || is_source_tree(dir)) return std::nullopt;
  return dir;
}

Result<fs::path> find_install(const Config& config, const std::optional<std::string>& target) {
  if (target) {
    // An empty text would quietly mean the current folder.
    if (target->empty()) return fail("--target: empty path");
    const fs::path dir = made_absolute(path_from_utf8(*target));
    if (is_source_tree(dir))
      return fail(fmt::format("{} is the quolaTalk source tree — installing/updating here is forbidden", *target));
    if (!has_app_exe(dir))
      return fail(fmt::format("--target {} is not a quolaTalk install (no {})", *target, kAppExeName));
    return dir;
  }

  // Each source is consulted only when the ones before it gave nothing.
  using Source = std::optional<fs::path> (*)(const Config&);
  constexpr Source sources[] = {
      [](const Config& c) { return c.install_dir; },
      [](const Config&) { return registry_install_dir(); },
      [](const Config&) { return default_dir(platform::KnownFolder::LocalAppData, kPerUserBelow); },
      [](const Config&) { return default_dir(platform::KnownFolder::ProgramFiles, "quolaTalk"); },
  };
  for (Source source : sources) {
    const auto candidate = source(config);
    if (!candidate) continue;
    if (auto accepted = is_install_candidate(*candidate)) return made_absolute(*accepted);
  }
  return fail("quolaTalk install not found (config, registry, default paths); pass --target <dir>");
}

std::optional<fs::path> locate_install(const Config& config, const std::optional<std::string>& target) {
  if (auto exe = platform::current_executable_path()) {
    const fs::path dir = exe->parent_path();
    if (has_app_exe(dir)) return dir;
  }
  auto found = find_install(config, target);
  if (!found) return std::nullopt;
  return *found;
}

fs::path default_install_dir() {
  if (auto dir = default_dir(platform::KnownFolder::LocalAppData, kPerUserBelow)) return *dir;
  if (auto exe = platform::current_executable_path()) return exe->parent_path();
  return "quolaTalk";
}

}  // namespace upd::engine
