// --verify: checks the installation against a build's manifest and repairs it
// (--dry-run: reports only).
#include "format/node_files.h"
#include "updater/app/cli_context.h"
#include "updater/install/installed_state.h"
#include "updater/app/modes.h"
#include "updater/net/release_fetch.h"
#include "updater/pipeline/update_check.h"
#include "updater/pipeline/verify.h"

namespace upd::engine {

Result<int> run_verify_mode(const Flags& flags) {
  UPD_TRY_ASSIGN(auto context, cli_mode_context(flags));
  const auto build = flags.build;
  const bool dry_run = flags.dry_run;

  // With --build the reference is that build's signed manifest; otherwise the
  // installation's own record, and nothing is fetched.
  format::Manifest reference;
  if (build) {
    UPD_TRY_ASSIGN(reference, fetch_manifest(*context.nodes, context.channel,
                                             format::manifest_name_for_build(*build, context.platform), *build,
                                             context.platform, context.trust.keys));
    UPD_TRY(check_manifest_installable(reference, format::manifest_name_for_build(*build, context.platform)));
  } else {
    auto installed = read_installed_state(context.install_dir);
    if (!installed) return fail("no installed.json; pass --build <n> to verify against a manifest");
    reference = std::move(*installed);
  }
  return verify_installation(reference, context.install_dir, *context.nodes, dry_run, DownloadOptions{}, {});
}

}  // namespace upd::engine
