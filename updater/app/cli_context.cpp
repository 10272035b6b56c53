/*
 * Builds the shared context for the command-line modes in a fixed order: it checks `--channel`,
 * resolves trust, loads the optional configuration and locates the installation. In Apply mode it
 * saves a newly found installation directory, then wraps the node list in a NodeSet. The directory
 * comparison in same_components keeps that save from happening when the stored path only differs
 * in spelling.
 */
#include "updater/app/cli_context.h"

#include <vector>

#include <fmt/format.h>

#include "format/node_files.h"
#include "platform/files.h"
#include "updater/install/discovery.h"
#include "updater/base/locations.h"
#include "updater/base/log.h"

namespace upd::engine {
namespace {

// Component by component; repeated separators, a trailing one and "." name no
// component, while ".." is compared as written (it may cross a link).
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Drops empty elements and "." so trailing and repeated separators vanish. For example
  // "/opt/q/./app/" and "/opt/q//app" both give {"/", "opt", "q", "app"}, whereas
  // "/opt/x/../q/app" keeps ".." and does not match.
  auto components = [](const std::filesystem::path& path) {
    std::vector<std::filesystem::path> out;
    for (const auto& element : path)
      if (!element.empty() && element != ".") out.push_back(element);
    return out;
  };
  return components(a) == components(b);
}

// Remembers where the installation is, so the window and later runs find it.
void persist_install_dir(Config& config, const std::filesystem::path& install_dir) {
  // An equal stored directory means nothing to write, so repeated runs leave the configuration
  // file untouched.
  if (config.install_dir && same_components(*config.install_dir, install_dir)) return;
  auto path = config_path();
  if (!path) {
    log_warn(fmt::format("could not resolve config path: {}", path.error().message));
    return;
  }
  // The in-memory config takes the new directory only once the config path resolves; if the save
  // then fails, the run still uses it but later runs will not see it.
  config.install_dir = install_dir;
  if (auto saved = save_config(*path, config); !saved)
    log_warn(fmt::format("could not persist install_dir: {}", saved.error().message));
}

}  // namespace

// Each failure returns before later steps run, so a missing `--channel` is reported before any
// trust, configuration or discovery work. A config path that cannot be resolved just leaves the
// default Config.
Result<CliContext> cli_mode_context(const Flags& flags, NodeSetOptions node_options) {
  const Mode mode = flags.mode;
  CliContext context;
  if (!flags.channel) return fail("--channel is required");
  context.channel = *flags.channel;
  context.platform = flags.platform.value_or(format::kDefaultPlatform);
  UPD_TRY_ASSIGN(context.trust, format::resolve_trust(flags.base_url, flags.pubkeys));

  if (auto path = config_path()) {
    auto loaded = load_config(*path);
    if (loaded.warning) log_warn(*loaded.warning);
    context.config = std::move(loaded.config);
  }
  UPD_TRY_ASSIGN(context.install_dir, find_install(context.config, flags.target));
  log_info(fmt::format("mode={} channel={} platform={} install={}", mode_name(mode), context.channel,
                       context.platform, platform::path_text(context.install_dir)));
  // Only Apply persists the location; check and verify runs never write the configuration.
  if (mode == Mode::Apply) persist_install_dir(context.config, context.install_dir);

  std::vector<std::string> nodes = context.trust.nodes;
  // Ordering is done only when there is a choice; a single node, or none, goes into the NodeSet as
  // given.
  if (nodes.size() >= 2) {
    UPD_TRY_ASSIGN(nodes, select_nodes(nodes, context.channel, context.platform));
  }
  context.nodes = std::make_unique<NodeSet>(std::move(nodes), std::move(node_options));
  return context;
}

}  // namespace upd::engine
