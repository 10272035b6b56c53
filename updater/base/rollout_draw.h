// This installation's rollout number: where it stands in a staged rollout. A feed
// may offer its latest build to a share of the installations only; an installation
// takes part when its number, drawn once and kept in config.json, falls below that
// share (update_check.h decides). The number is drawn only when a feed first asks
// for it, so a configuration that never met a staged rollout stays as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace upd::engine {

// Returns `held` when it is set. Otherwise reads the configuration at `config_file`
// again and returns the number it holds; when it holds none, draws one (uniform over
// 0 to kRolloutDraws - 1, from the system's random source), adds it to the file with
// every other setting kept as read, and logs "rollout number {} drawn for this
// installation". The number is kept in `held` for the rest of the run.
//
// Never fails: without a configuration path, with a file that is damaged (it is not
// rewritten, so nothing in it is lost) or when the save fails, the number serves this
// run only, with the WARN line "could not persist rollout_draw: {}".
//
// Called on the thread that runs the current operation, like everything that
// touches config.json.
std::uint32_t installation_rollout_draw(std::optional<std::uint32_t>& held,
                                        const std::optional<std::filesystem::path>& config_file);

// The same with the configuration file of this user (config_path).
std::uint32_t installation_rollout_draw(std::optional<std::uint32_t>& held);

}  // namespace upd::engine
