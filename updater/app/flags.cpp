/*
 * Turns the raw arguments into Flags in three steps: it chooses the mode, copies the string
 * options, then parses the numeric options and the boolean switches. A numeric option that fails
 * to parse fails the whole call.
 */
#include "updater/app/flags.h"

#include "updater/app/modes.h"

namespace upd::engine {

Result<Flags> parse_flags(const std::vector<std::string>& raw) {
  Flags flags;
  UPD_TRY_ASSIGN(flags.args, format::parse_args(raw));
  const format::ParsedArgs& args = flags.args;

  // `--splash-check` wins outright: any command-line mode flags given with it are not counted.
  if (args.has_flag("splash-check")) {
    flags.mode = Mode::SplashCheck;
  } else {
    // Counts every command-line mode flag present; with none, `flags.mode` keeps the default from
    // Flags, and with several the call fails.
    int chosen = 0;
    for (const ModeInfo& info : kModes) {
      if (info.command_line && args.has_flag(std::string(info.flag))) {
        ++chosen;
        flags.mode = info.mode;
      }
    }
    if (chosen > 1) return fail("only one of --check / --apply / --verify allowed");
  }

  flags.channel = args.get("channel");
  flags.platform = args.get("platform");
  flags.target = args.get("target");
  flags.base_url = args.get("base-url");
  flags.pubkeys = args.get_all("pubkey");
  flags.lang = args.get("lang");
  flags.resume_accepted = args.get("resume-accepted");
  flags.test_self_replace = args.get("test-self-replace");
  // Absent numeric options stay empty, while a malformed value returns the parser's error.
  UPD_TRY_ASSIGN(flags.pid, args.parse_u32_option("pid"));
  UPD_TRY_ASSIGN(flags.parent_pid, args.parse_u32_option("parent-pid"));
  UPD_TRY_ASSIGN(flags.build, args.parse_u64_option("build"));
  UPD_TRY_ASSIGN(flags.test_fail_after_chunks, args.parse_u64_option("test-fail-after-chunks"));

  flags.json = args.has_flag("json");
  flags.force = args.has_flag("force");
  flags.dry_run = args.has_flag("dry-run");
  flags.uninstall = args.has_flag("uninstall");
  flags.elevated = args.has_flag("elevated");
  flags.self_updated = args.has_flag("self-updated");
  flags.delegated = args.has_flag("delegated");
  return flags;
}

}  // namespace upd::engine
