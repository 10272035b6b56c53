#include <fmt/format.h>

#include "format/sign.h"
#include "platform/console.h"
#include "publisher/commands.h"
#include "publisher/controls.h"
#include "publisher/inspect.h"
#include "publisher/upload.h"

namespace upd::publisher {

Result<std::optional<std::uint32_t>> expires_option(const format::ParsedArgs& args) {
  UPD_TRY_ASSIGN(auto days, args.parse_u32_option("expires-in"));
  if (days && (*days < 1 || *days > 36500))
    return fail(fmt::format("--expires-in: invalid number of days '{}' (1 to 36500)", *days));
  return days;
}

namespace {

Result<ChannelTarget> target_of(const format::ParsedArgs& args, const std::string& channel_option) {
  ChannelTarget t;
  UPD_TRY_ASSIGN(t.private_key_pem, read_key_option(args));
  UPD_TRY_ASSIGN(std::string root, args.require("root"));
  t.root = root;
  UPD_TRY_ASSIGN(t.channel, args.require(channel_option));
  t.platform = args.get("platform").value_or("win32-x64");
  UPD_TRY_ASSIGN(t.expires_in_days, expires_option(args));
  return t;
}

Result<std::uint64_t> required_u64(const format::ParsedArgs& args, const std::string& name) {
  UPD_TRY(args.require(name));
  UPD_TRY_ASSIGN(auto value, args.parse_u64_option(name));
  return *value;
}

}  // namespace

Result<int> run_yank(const format::ParsedArgs& args, const std::string&) {
  UPD_TRY_ASSIGN(auto target, target_of(args, "channel"));
  UPD_TRY_ASSIGN(auto build, required_u64(args, "build"));
  UPD_TRY_ASSIGN(auto latest, yank_build(target, build));
  platform::write_stdout(fmt::format("yanked build {} from {}; latest is now {}\n", build, target.channel,
                                     latest ? std::to_string(*latest) : std::string("none")));
  return 0;
}

Result<int> run_rollback(const format::ParsedArgs& args, const std::string&) {
  UPD_TRY_ASSIGN(auto target, target_of(args, "channel"));
  RollbackOptions r;
  UPD_TRY_ASSIGN(r.to, required_u64(args, "to"));
  UPD_TRY_ASSIGN(r.new_build, args.parse_u64_option("build"));
  r.critical = args.has_flag("critical");
  UPD_TRY_ASSIGN(auto build, roll_back(target, r));
  platform::write_stdout(
      fmt::format("published build {} in {} with the files of build {}\n", build, target.channel, r.to));
  return 0;
}

Result<int> run_promote(const format::ParsedArgs& args, const std::string&) {
  UPD_TRY_ASSIGN(auto target, target_of(args, "to"));
  UPD_TRY_ASSIGN(std::string from, args.require("from"));
  UPD_TRY_ASSIGN(auto build, required_u64(args, "build"));
  UPD_TRY(promote_build(target, from, build, args.has_flag("critical")));
  platform::write_stdout(fmt::format("promoted build {} from {} to {}\n", build, from, target.channel));
  return 0;
}

Result<int> run_resign(const format::ParsedArgs& args, const std::string&) {
  UPD_TRY_ASSIGN(auto target, target_of(args, "channel"));
  UPD_TRY_ASSIGN(auto count, resign_channel(target));
  UPD_TRY_ASSIGN(auto public_key, format::public_key_of(target.private_key_pem));
  platform::write_stdout(fmt::format("signed {} documents of {} with key {}\n", count, target.channel, public_key));
  return 0;
}

Result<int> run_list(const format::ParsedArgs& args, const std::string&) {
  UPD_TRY_ASSIGN(std::string root, args.require("root"));
  UPD_TRY_ASSIGN(auto text, list_node(root));
  platform::write_stdout(text);
  return 0;
}

Result<int> run_verify(const format::ParsedArgs& args, const std::string&) {
  UPD_TRY_ASSIGN(std::string root, args.require("root"));
  std::vector<std::string> keys = args.get_all("pubkey");
  if (args.get("key")) {
    UPD_TRY_ASSIGN(auto pem, read_key_option(args));
    UPD_TRY_ASSIGN(auto public_key, format::public_key_of(pem));
    keys.push_back(public_key);
  }
  if (keys.empty()) return fail("give the keys the node must be signed with: --pubkey HEX or --key FILE");
  UPD_TRY_ASSIGN(auto problems, verify_node(root, keys));
  if (problems.empty()) {
    platform::write_stdout("verify: OK\n");
    return 0;
  }
  std::string text;
  for (const auto& problem : problems) text += problem + "\n";
  platform::write_stdout(text);
  return fail(fmt::format("verify: {} problems", problems.size()));
}

Result<int> run_prune(const format::ParsedArgs& args, const std::string&) {
  UPD_TRY_ASSIGN(auto pem, read_key_option(args));
  UPD_TRY_ASSIGN(std::string root, args.require("root"));
  UPD_TRY_ASSIGN(auto keep, required_u64(args, "keep"));
  UPD_TRY_ASSIGN(auto summary, prune_node(root, pem, keep));
  std::string text;
  for (const auto& build : summary.removed_builds) text += fmt::format("removed {}\n", build);
  text += fmt::format("pruned {} builds, {} notes, {} chunks ({} bytes)\n", summary.removed_builds.size(),
                      summary.removed_notes, summary.removed_chunks, summary.removed_bytes);
  platform::write_stdout(text);
  return 0;
}

Result<int> run_upload(const format::ParsedArgs& args, const std::string&) {
  UPD_TRY_ASSIGN(std::string root, args.require("root"));
  UPD_TRY_ASSIGN(std::string remote, args.require("to"));
  const std::filesystem::path rclone = args.get("rclone") ? std::filesystem::path(*args.get("rclone")) : find_rclone();
  UPD_TRY(upload_node(root, remote, rclone, args.has_flag("dry-run")));
  platform::write_stdout(fmt::format("uploaded {} to {}\n", root, remote));
  return 0;
}

}  // namespace upd::publisher
