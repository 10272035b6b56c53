#include "updater/base/rollout_draw.h"

#include <random>
#include <string>

#include <fmt/format.h>

#include "updater/base/config.h"
#include "updater/base/locations.h"
#include "updater/base/log.h"

namespace upd::engine {
namespace {

std::uint32_t draw_number() {
  // std::random_device reads the system's source (getrandom on Linux, rand_s on
  // Windows).
  std::random_device source;
  std::uniform_int_distribution<std::uint32_t> range(0, kRolloutDraws - 1);
  return range(source);
}

std::uint32_t draw_and_keep(std::optional<std::uint32_t>& held, const std::optional<std::filesystem::path>& config_file,
                            const std::string& no_path_reason) {
  // The file is read again: another run may have drawn since this one loaded it, and
  // only the new key is added to what the file holds now.
  std::optional<LoadedConfig> loaded;
  if (config_file) {
    loaded = load_config(*config_file);
    if (loaded->config.rollout_draw) {
      held = loaded->config.rollout_draw;
      return *held;
    }
  }
  held = draw_number();
  log_info(fmt::format("rollout number {} drawn for this installation", *held));
  if (!config_file) {
    log_warn(fmt::format("could not persist rollout_draw: {}", no_path_reason));
  } else if (loaded->warning) {
    log_warn(fmt::format("could not persist rollout_draw: {}", *loaded->warning));
  } else {
    loaded->config.rollout_draw = held;
    if (auto saved = save_config(*config_file, loaded->config); !saved)
      log_warn(fmt::format("could not persist rollout_draw: {}", saved.error().message));
  }
  return *held;
}

}  // namespace

std::uint32_t installation_rollout_draw(std::optional<std::uint32_t>& held,
                                        const std::optional<std::filesystem::path>& config_file) {
  if (held) return *held;
  return draw_and_keep(held, config_file, "no configuration file");
}

std::uint32_t installation_rollout_draw(std::optional<std::uint32_t>& held) {
  if (held) return *held;
  auto path = config_path();
  if (!path) return draw_and_keep(held, std::nullopt, path.error().message);
  return draw_and_keep(held, *path, "");
}

}  // namespace upd::engine
