// The common start of the command-line modes (--check, --apply, --verify): channel
// and platform, trust anchor and nodes, configuration, installation, node order.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "format/trust.h"
#include "platform/result.h"
#include "updater/base/config.h"
#include "updater/app/modes.h"
#include "updater/net/nodes.h"

namespace upd::engine {

struct CliContext {
  std::string channel;
  std::string platform;
  format::TrustConfig trust;
  Config config;
  std::filesystem::path install_dir;
  std::unique_ptr<NodeSet> nodes;  // ordered fastest first when there are several
};

// Runs the shared steps and logs "mode={} channel={} platform={} install={}". In
// Apply mode a newly discovered installation directory is saved to the configuration
// (failures are WARN lines). Errors: a missing --channel, trust errors, discovery
// errors, node selection errors.
[[nodiscard]] Result<CliContext> cli_mode_context(const Flags& flags,
                                                  NodeSetOptions node_options = {});

}  // namespace upd::engine
