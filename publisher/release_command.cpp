/*
 * Turns parsed command-line options into the publisher's key-generation and release commands.
 * read_key_option builds a SigningKey either from a PEM file that must lie outside the node
 * folder, or from a signing program whose public key comes from --key-pubkey or from the node's
 * one listed key. run_release reads the key first, then fills ReleaseOptions, checks each number's
 * range and hands everything to publish_release. After a real release it appends an audit entry
 * signed with the same key and prints a summary; a dry run only prints what would happen.
 * run_keygen writes a new private key to a private file and prints its public key.
 */
#include <fmt/format.h>

#include "format/feed.h"
#include "format/sign.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/private_file.h"
#include "publisher/audit_log.h"
#include "publisher/commands.h"
#include "publisher/node.h"
#include "publisher/release.h"

namespace upd::publisher {

namespace {

// Whether `path` lies inside `folder`, both taken as the file system resolves them.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  // Both conversions report into the same error code, and any error left in it makes the answer
  // "not inside", so the key file is then read as given.
  std::error_code ec;
  const auto inner = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  const auto outer = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
  if (ec) return false;
  // Example: /n/keys/a.pem against /n gives "keys/a.pem" (inside); /k/a.pem gives "../k/a.pem"
  // (outside); paths with no common root give an empty result (outside). The folder itself gives
  // "." and counts as inside.
  const auto relative = inner.lexically_relative(outer);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

// Exactly one of --key and --key-command must be given; --key-pubkey is accepted only together
// with --key-command.
Result<SigningKey> read_key_option(const format::ParsedArgs& args) {
  const auto command = args.get("key-command");
  if (command && args.get("key")) return fail("give either --key FILE or --key-command CMD, not both");
  if (command) {
    std::string public_key;
    if (auto given = args.get("key-pubkey")) {
      public_key = *given;
    } else {
      // Without --root the list is empty, and a node listing two or more keys is just as
      // ambiguous, so only a single listed key is taken as the program's public key.
      const auto keys = args.get("root") ? node_keys(*args.get("root")) : std::vector<std::string>();
      if (keys.size() != 1)
        return fail(fmt::format("--key-command needs --key-pubkey HEX, the public key of its signatures (the node "
                                "lists {} keys)",
                                keys.size()));
      public_key = keys.front();
    }
    UPD_TRY_ASSIGN(auto key, SigningKey::from_command(*command, std::move(public_key)));
    // A program that cannot sign stops the command before it writes anything (new
    // chunks are written before the first signature is made).
    UPD_TRY(key.check());
    return key;
  }
  if (args.get("key-pubkey")) return fail("--key-pubkey goes with --key-command");
  // Reached with neither option given, require reports the missing --key.
  UPD_TRY_ASSIGN(std::string key_file, args.require("key"));
  // Whatever lies in the node folder is one mistake away from being served or
  // uploaded.
  if (const auto root = args.get("root"); root && lies_inside(key_file, *root))
    return fail(fmt::format("--key {} lies inside the node folder {}; keep the private key outside it", key_file,
                            *root));
  auto pem = platform::read_file(key_file);
  if (!pem) return fail_with_context(fmt::format("read key {}", key_file), pem.error());
  // The PEM text is not parsed here; the key is first checked when it is used.
  return SigningKey(std::move(*pem));
}

// The second parameter is not used.
Result<int> run_keygen(const format::ParsedArgs& args, const std::string&) {
  UPD_TRY_ASSIGN(std::string out, args.require("out"));
  UPD_TRY_ASSIGN(auto pair, format::generate_signing_key());
  UPD_TRY_CONTEXT(platform::create_private_file(out, pair.private_key_pem), fmt::format("write key {}", out));
  platform::write_stdout(pair.public_key_hex + "\n");
  return 0;
}

// The key is read before any other option, so a key problem is reported first.
Result<int> run_release(const format::ParsedArgs& args, const std::string&) {
  ReleaseOptions o;
  UPD_TRY_ASSIGN(o.signing_key, read_key_option(args));
  UPD_TRY_ASSIGN(std::string root, args.require("root"));
  o.root = root;
  UPD_TRY_ASSIGN(o.channel, args.require("channel"));
  o.platform = args.get("platform").value_or("win32-x64");
  // parse_u64_option yields an empty optional when the option is absent; the require before it
  // makes --build mandatory, so the dereference on the next lines always has a value.
  UPD_TRY(args.require("build"));
  UPD_TRY_ASSIGN(auto build, args.parse_u64_option("build"));
  o.build = *build;
  UPD_TRY_ASSIGN(o.version, args.require("version"));
  UPD_TRY_ASSIGN(std::string tree, args.require("from"));
  o.tree = tree;
  o.prefix = args.get("prefix").value_or("");
  o.electron = args.get("electron").value_or("");
  o.created = args.get("created");
  o.critical = args.has_flag("critical");
  UPD_TRY_ASSIGN(o.critical_since, args.parse_u64_option("critical-since"));
  o.updater_version = args.get("updater-version");
  if (auto notes = args.get("notes")) o.notes = *notes;
  UPD_TRY_ASSIGN(auto level, args.parse_u32_option("level"));
  if (level) {
    // 1 to 22 is zstd's range of compression levels.
    if (*level < 1 || *level > 22) return fail(fmt::format("--level: invalid number '{}'", *level));
    o.level = static_cast<int>(*level);
  }
  // Left unset, the patch level falls back to the chunk level capped at kDefaultMaxPatchLevel.
  UPD_TRY_ASSIGN(auto patch_level, args.parse_u32_option("patch-level"));
  if (patch_level) {
    if (*patch_level < 1 || *patch_level > 22)
      return fail(fmt::format("--patch-level: invalid number '{}'", *patch_level));
    o.patch_level = static_cast<int>(*patch_level);
  }
  o.force = args.has_flag("force");
  o.rotate_key = args.has_flag("rotate-key");
  o.new_channel = args.has_flag("new-channel");
  o.dry_run = args.has_flag("dry-run");
  UPD_TRY_ASSIGN(o.expires_in_days, expires_option(args));
  UPD_TRY_ASSIGN(o.rollout_percent, args.parse_u32_option("rollout"));
  if (o.rollout_percent && *o.rollout_percent > format::kMaxRolloutPercent)
    return fail(fmt::format("--rollout: invalid share '{}' (0 to 100)", *o.rollout_percent));

  UPD_TRY_ASSIGN(auto patches, args.parse_u32_option("patches"));
  if (patches) {
    // 0 is allowed and means no patches are made.
    if (*patches > 100) return fail(fmt::format("--patches: invalid number of builds '{}' (0 to 100)", *patches));
    o.patch_builds = *patches;
  }
  UPD_TRY_ASSIGN(auto threads, args.parse_u32_option("threads"));
  if (threads) {
    // 0 is refused here even though ReleaseOptions reads 0 as every core; leaving --threads out
    // keeps that default.
    if (*threads < 1 || *threads > 1024) return fail(fmt::format("--threads: invalid number '{}' (1 to 1024)", *threads));
    o.threads = *threads;
  }

  // Every input is checked and, unless this is a dry run, the build is written inside this call.
  UPD_TRY_ASSIGN(auto summary, publish_release(o));
  // A dry run writes neither node files nor an audit entry; only this report is printed.
  if (o.dry_run) {
    std::string text = fmt::format(
        "dry run: build {} ({}) to {}/{} would publish\n"
        "  files: {}, {} bytes\n"
        "  chunks: {}, {} new to the node ({} bytes compressed)\n",
        o.build, o.version, o.channel, summary.manifest_name, summary.files, summary.install_size, summary.chunks,
        summary.new_chunks, summary.new_chunk_bytes);
    // The line appears only when the channel already had a latest build.
    if (summary.previous_build)
      text += fmt::format("  download from build {}: {} bytes\n", *summary.previous_build,
                          summary.download_from_previous);
    text += fmt::format("  fresh download: {} bytes\n  updater version: {}\nnothing was written\n",
                        summary.download_size, summary.updater_version);
    platform::write_stdout(text);
    return 0;
  }
  std::string detail = fmt::format("version {}", o.version);
  if (o.critical) detail += "; critical";
  if (o.rollout_percent) detail += fmt::format("; rollout {}%", *o.rollout_percent);
  // The audit entry is appended only after publish_release succeeded; if appending fails the
  // command reports an error although the build is already in place.
  UPD_TRY(append_audit(o.root,
                       AuditEntry{.command = "release",
                                  .channel = o.channel,
                                  .platform = o.platform,
                                  .build = o.build,
                                  .detail = std::move(detail)},
                       o.signing_key));
  platform::write_stdout(fmt::format(
      "published build {} ({}) to {}/{}: {} files, {} bytes, {} chunks ({} new), download {} bytes\n", o.build,
      o.version, o.channel, summary.manifest_name, summary.files, summary.install_size, summary.chunks,
      summary.new_chunks, summary.download_size));
  // Printed only when the manifest offers at least one patch.
  if (summary.patches > 0)
    platform::write_stdout(fmt::format("patches: {} ({} bytes)\n", summary.patches, summary.patch_bytes));
  return 0;
}

}  // namespace upd::publisher
