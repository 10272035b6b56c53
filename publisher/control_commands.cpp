/*
 * Command handlers for the publisher's channel controls and node inspection. Each run_ function
 * reads its options from ParsedArgs and calls one operation from controls, inspect, status or
 * upload. Commands that change the node then append an audit entry, and every command writes a
 * summary to stdout. target_of gathers the shared key, root, channel, platform, expiry and flag
 * options into a ChannelTarget, and build_text_of gathers the optional version and notes. Any
 * failure returns early through UPD_TRY, so the audit line and the output follow only a successful
 * operation. The returned int is the process exit code.
 */
#include <fmt/format.h>

#include "format/json_writer.h"
#include "format/sign.h"
#include "platform/console.h"
#include "publisher/audit_log.h"
#include "publisher/commands.h"
#include "publisher/controls.h"
#include "publisher/inspect.h"
#include "publisher/node.h"
#include "publisher/notes_input.h"
#include "publisher/status.h"
#include "publisher/upload.h"

namespace upd::publisher {

// Reads --expires-in as an optional day count so callers can tell "not given" (nullopt) from a
// value. A given value must lie in 1..36500: 30 passes, while 0 or 40000 fails with the message
// below.
Result<std::optional<std::uint32_t>> expires_option(const format::ParsedArgs& args) {
  UPD_TRY_ASSIGN(auto days, args.parse_u32_option("expires-in"));
  if (days && (*days < 1 || *days > 36500))
    return fail(fmt::format("--expires-in: invalid number of days '{}' (1 to 36500)", *days));
  return days;
}

namespace {

// Collects the options every single-channel control shares. channel_option names the option that
// holds the channel: "channel" for most commands and "to" for promote. The key file is read first,
// so a bad key fails before the other options are checked. --root and the channel option are
// required, and --platform falls back to win32-x64.
Result<ChannelTarget> target_of(const format::ParsedArgs& args, const std::string& channel_option) {
  ChannelTarget t;
  UPD_TRY_ASSIGN(t.signing_key, read_key_option(args));
  UPD_TRY_ASSIGN(std::string root, args.require("root"));
  t.root = root;
  UPD_TRY_ASSIGN(t.channel, args.require(channel_option));
  t.platform = args.get("platform").value_or("win32-x64");
  UPD_TRY_ASSIGN(t.expires_in_days, expires_option(args));
  t.clear_critical = args.has_flag("clear-critical");
  t.new_channel = args.has_flag("new-channel");
  return t;
}

// --version and --notes of a rollback or a promotion.
Result<BuildText> build_text_of(const format::ParsedArgs& args) {
  BuildText text;
  text.version = args.get("version");
  // An explicit empty --version is rejected. An absent one leaves the published manifest's version
  // as it is.
  if (text.version && text.version->empty()) return fail("--version must not be empty");
  if (auto notes = args.get("notes")) {
    // --notes names a file whose contents are read and parsed here. A bad notes file therefore
    // fails before the control takes the node lock or writes anything.
    UPD_TRY_ASSIGN(text.notes, read_notes_file(*notes));
  }
  return text;
}

// The command's line in the node's audit trail (audit_log.h), for one channel.
Result<void> audit(const ChannelTarget& t, std::string command, std::optional<std::uint64_t> build,
                   std::string detail, std::optional<std::string> platform = std::nullopt) {
  // The platform defaults to the target's. resign passes an empty string, because its entry covers
  // every platform of the channel.
  return append_audit(t.root,
                      AuditEntry{.command = std::move(command),
                                 .channel = t.channel,
                                 .platform = platform.value_or(t.platform),
                                 .build = build,
                                 .detail = std::move(detail)},
                      t.signing_key);
}

Result<std::uint64_t> required_u64(const format::ParsedArgs& args, const std::string& name) {
  // require fails when the option is absent, so the optional returned by parse_u64_option holds a
  // value and can be dereferenced. A malformed number fails inside the parse.
  UPD_TRY(args.require(name));
  UPD_TRY_ASSIGN(auto value, args.parse_u64_option(name));
  return *value;
}

}  // namespace

// Yanks --build from --channel and reports the build that is latest afterwards, or "none" when the
// feed is left without one. The audit detail records the same.
Result<int> run_yank(const format::ParsedArgs& args, const std::string&) {
  UPD_TRY_ASSIGN(auto target, target_of(args, "channel"));
  UPD_TRY_ASSIGN(auto build, required_u64(args, "build"));
  UPD_TRY_ASSIGN(auto latest, yank_build(target, build));
  UPD_TRY(audit(target, "yank", build,
                fmt::format("latest now {}", latest ? std::to_string(*latest) : std::string("none"))));
  platform::write_stdout(fmt::format("yanked build {} from {}; latest is now {}\n", build, target.channel,
                                     latest ? std::to_string(*latest) : std::string("none")));
  return 0;
}

Result<int> run_rollback(const format::ParsedArgs& args, const std::string&) {
  UPD_TRY_ASSIGN(auto target, target_of(args, "channel"));
  RollbackOptions r;
  UPD_TRY_ASSIGN(r.to, required_u64(args, "to"));
  // --build is optional; without it roll_back chooses the number. The audit entry and the output
  // therefore use the returned build, not r.new_build.
  UPD_TRY_ASSIGN(r.new_build, args.parse_u64_option("build"));
  r.critical = args.has_flag("critical");
  UPD_TRY_ASSIGN(r.text, build_text_of(args));
  UPD_TRY_ASSIGN(auto build, roll_back(target, r));
  UPD_TRY(audit(target, "rollback", build, fmt::format("files of build {}", r.to)));
  platform::write_stdout(
      fmt::format("published build {} in {} with the files of build {}\n", build, target.channel, r.to));
  return 0;
}

Result<int> run_promote(const format::ParsedArgs& args, const std::string&) {
  // The target channel comes from --to and the source from --from. The audit entry is written
  // against the target channel.
  UPD_TRY_ASSIGN(auto target, target_of(args, "to"));
  UPD_TRY_ASSIGN(std::string from, args.require("from"));
  UPD_TRY_ASSIGN(auto build, required_u64(args, "build"));
  UPD_TRY_ASSIGN(const auto text, build_text_of(args));
  UPD_TRY(promote_build(target, from, build, args.has_flag("critical"), text));
  UPD_TRY(audit(target, "promote", build, fmt::format("from {}", from)));
  platform::write_stdout(fmt::format("promoted build {} from {} to {}\n", build, from, target.channel));
  return 0;
}

Result<int> run_rollout(const format::ParsedArgs& args, const std::string&) {
  UPD_TRY_ASSIGN(auto target, target_of(args, "channel"));
  // require makes --percent mandatory, so dereferencing percent below is valid. The 0..100 range
  // is checked inside set_rollout.
  UPD_TRY(args.require("percent"));
  UPD_TRY_ASSIGN(auto percent, args.parse_u32_option("percent"));
  UPD_TRY_ASSIGN(auto build, set_rollout(target, *percent));
  UPD_TRY(audit(target, "rollout", build, fmt::format("{}%", *percent)));
  platform::write_stdout(fmt::format("build {} in {}: offered to {}% of installations\n", build, target.channel,
                                     *percent));
  return 0;
}

Result<int> run_resign(const format::ParsedArgs& args, const std::string&) {
  const bool all = args.has_flag("all-channels");
  // Exactly one of the two must be given; equality means both or neither. For example, neither
  // option gives false == false and fails.
  if (all == args.get("channel").has_value()) return fail("give either --channel NAME or --all-channels");
  std::vector<std::string> channels;
  ChannelTarget target;
  if (all) {
    // With --all-channels there is no channel option to require, so the target is built by hand.
    // platform keeps its default, and clear_critical and new_channel stay false.
    UPD_TRY_ASSIGN(target.signing_key, read_key_option(args));
    UPD_TRY_ASSIGN(std::string root, args.require("root"));
    target.root = root;
    UPD_TRY_ASSIGN(target.expires_in_days, expires_option(args));
    channels = channels_of(target.root);
    if (channels.empty()) return fail(fmt::format("{} holds no channel feeds", root));
  } else {
    UPD_TRY_ASSIGN(target, target_of(args, "channel"));
    channels.push_back(target.channel);
  }
  // The public key is derived once for the report, since every channel is signed with the same
  // key.
  UPD_TRY_ASSIGN(auto public_key, target.signing_key.public_key());
  std::string text;
  // Channels are signed one after another. A failure stops the loop with earlier channels already
  // re-signed and audited, and nothing is printed, because the text is written only after the
  // loop.
  for (const auto& channel : channels) {
    target.channel = channel;
    UPD_TRY_ASSIGN(auto count, resign_channel(target));
    UPD_TRY(audit(target, "resign", std::nullopt, fmt::format("{} documents", count), ""));
    text += fmt::format("signed {} documents of {} with key {}\n", count, channel, public_key);
  }
  platform::write_stdout(text);
  return 0;
}

Result<int> run_list(const format::ParsedArgs& args, const std::string&) {
  UPD_TRY_ASSIGN(std::string root, args.require("root"));
  UPD_TRY_ASSIGN(const auto listings, list_channels(root));
  // --history adds the audit trail. With --json, the output becomes one object holding "channels",
  // plus "audit" only when --history is given.
  const bool history = args.has_flag("history");
  std::vector<AuditLine> audit_lines;
  if (history) {
    UPD_TRY_ASSIGN(audit_lines, read_audit(root));
  }
  if (!args.has_flag("json")) {
    std::string text = listing_text(listings);
    if (history) {
      text += audit_lines.empty() ? "audit log: empty\n" : "audit log:\n";
      for (const auto& line : audit_lines) text += "  " + audit_line_text(line) + "\n";
    }
    platform::write_stdout(text);
    return 0;
  }
  format::JsonWriter w;
  w.begin_object();
  w.key("channels");
  w.begin_array();
  for (const auto& listing : listings) {
    w.begin_object();
    write_listing_json(w, listing);
    w.end_object();
  }
  w.end_array();
  if (history) {
    w.key("audit");
    w.begin_array();
    for (const auto& line : audit_lines) {
      w.begin_object();
      write_audit_json(w, line);
      w.end_object();
    }
    w.end_array();
  }
  w.end_object();
  UPD_TRY_ASSIGN(std::string json, w.finish());
  platform::write_stdout(json);
  return 0;
}

Result<int> run_verify(const format::ParsedArgs& args, const std::string&) {
  UPD_TRY_ASSIGN(std::string root, args.require("root"));
  // The keys are every --pubkey, plus the public key of --key when that is given. At least one key
  // is required.
  std::vector<std::string> keys = args.get_all("pubkey");
  if (args.get("key")) {
    UPD_TRY_ASSIGN(auto pem, read_key_option(args));
    UPD_TRY_ASSIGN(auto public_key, pem.public_key());
    keys.push_back(public_key);
  }
  if (keys.empty()) return fail("give the keys the node must be signed with: --pubkey HEX or --key FILE");
  std::vector<std::string> warnings;
  // problems are failures. warnings, such as a feed expiring within a day, are reported but do not
  // change the outcome.
  UPD_TRY_ASSIGN(auto problems, verify_node(root, keys, &warnings));
  if (args.has_flag("json")) {
    format::JsonWriter w;
    w.begin_object();
    w.key("ok");
    w.boolean(problems.empty());
    // A single loop writes both arrays, so "problems" and "warnings" have the same shape in the
    // JSON.
    for (const auto& [name, lines] : {std::pair{"problems", &problems}, std::pair{"warnings", &warnings}}) {
      w.key(name);
      w.begin_array();
      for (const auto& line : *lines) w.text(line);
      w.end_array();
    }
    w.end_object();
    UPD_TRY_ASSIGN(std::string json, w.finish());
    platform::write_stdout(json);
    // With --json, failure shows only as exit code 1 and the JSON stays the sole output. The text
    // path instead returns a failure that carries the problem count.
    return problems.empty() ? 0 : 1;
  }
  std::string text;
  for (const auto& warning : warnings) text += "warning: " + warning + "\n";
  if (problems.empty()) {
    platform::write_stdout(text + "verify: OK\n");
    return 0;
  }
  for (const auto& problem : problems) text += problem + "\n";
  platform::write_stdout(text);
  return fail(fmt::format("verify: {} problems", problems.size()));
}

Result<int> run_prune(const format::ParsedArgs& args, const std::string&) {
  UPD_TRY_ASSIGN(auto pem, read_key_option(args));
  UPD_TRY_ASSIGN(std::string root, args.require("root"));
  UPD_TRY_ASSIGN(auto keep, required_u64(args, "keep"));
  UPD_TRY_ASSIGN(auto summary, prune_node(root, pem, keep));
  // Prune spans every channel, so its audit entry names no channel, platform or build. It records
  // only the keep count and what was removed.
  UPD_TRY(append_audit(root,
                       AuditEntry{.command = "prune",
                                  .detail = fmt::format("keep {}: removed {} builds, {} chunks, {} patches", keep,
                                                        summary.removed_builds.size(), summary.removed_chunks,
                                                        summary.removed_patches)},
                       pem));
  std::string text;
  // Each removed build is listed as "channel/manifest file name", as prune_node records it.
  for (const auto& build : summary.removed_builds) text += fmt::format("removed {}\n", build);
  text += fmt::format("pruned {} builds, {} notes, {} chunks and {} patches ({} bytes)\n",
                      summary.removed_builds.size(), summary.removed_notes, summary.removed_chunks,
                      summary.removed_patches, summary.removed_bytes);
  platform::write_stdout(text);
  return 0;
}

Result<int> run_status(const format::ParsedArgs& args, const std::string&) {
  UPD_TRY_ASSIGN(std::string root, args.require("root"));
  UPD_TRY_ASSIGN(std::string remote, args.require("remote"));
  // --rclone overrides the tool path that find_rclone would pick.
  const std::filesystem::path rclone = args.get("rclone") ? std::filesystem::path(*args.get("rclone")) : find_rclone();
  std::vector<std::string> keys = args.get_all("pubkey");
  // Without --pubkey, the keys the node itself lists are used.
  if (keys.empty()) keys = node_keys(root);
  UPD_TRY_ASSIGN(const auto status, remote_status(root, remote, rclone, keys));
  if (args.has_flag("json")) {
    UPD_TRY_ASSIGN(std::string json, status_json(status, printable_remote(remote)));
    platform::write_stdout(json);
  } else {
    platform::write_stdout(status_text(status));
  }
  // A remote that is out of sync is not an error. It yields the distinct exit code kStatusDiffers,
  // so scripts can tell it apart from failures.
  return status.in_sync() ? 0 : kStatusDiffers;
}

Result<int> run_upload(const format::ParsedArgs& args, const std::string&) {
  UPD_TRY_ASSIGN(std::string root, args.require("root"));
  UPD_TRY_ASSIGN(std::string remote, args.require("to"));
  const std::filesystem::path rclone = args.get("rclone") ? std::filesystem::path(*args.get("rclone")) : find_rclone();
  std::vector<std::string> keys = args.get_all("pubkey");
  if (keys.empty()) keys = node_keys(root);
  // Unlike status, upload refuses to run when neither --pubkey nor the node lists any key.
  if (keys.empty())
    return fail(fmt::format("{} lists no signing keys (trusted-keys.txt); give the keys it must be signed with: "
                            "--pubkey HEX",
                            root));
  const bool dry_run = args.has_flag("dry-run");
  UPD_TRY(upload_node(root, remote, rclone, dry_run, keys));
  // With --dry-run, upload_node is still called with the flag, and the message states that nothing
  // was uploaded.
  if (dry_run)
    platform::write_stdout(fmt::format("dry run: nothing was uploaded to {}\n", printable_remote(remote)));
  else
    platform::write_stdout(fmt::format("uploaded {} to {}\n", root, printable_remote(remote)));
  return 0;
}

}  // namespace upd::publisher
