// The subcommands of quolatalk-publish. Each takes its parsed options, prints its
// result to stdout and returns an exit code, or one error message. The option
// lists (with their help) are in command_table.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "format/args.h"
#include "platform/result.h"
#include "publisher/options.h"
#include "publisher/signing_key.h"

namespace upd::publisher {

using CommandRun = Result<int> (*)(const format::ParsedArgs& args, const std::string& positional);

struct Command {
  CommandSpec spec;
  CommandRun run;
};

// Every command, in the order --help lists them.
std::span<const Command> commands();

[[nodiscard]] Result<int> run_keygen(const format::ParsedArgs& args, const std::string&);
[[nodiscard]] Result<int> run_release(const format::ParsedArgs& args, const std::string&);
[[nodiscard]] Result<int> run_chunks(const format::ParsedArgs& args, const std::string& file);
[[nodiscard]] Result<int> run_serve(const format::ParsedArgs& args, const std::string&);
[[nodiscard]] Result<int> run_yank(const format::ParsedArgs& args, const std::string&);
[[nodiscard]] Result<int> run_rollback(const format::ParsedArgs& args, const std::string&);
[[nodiscard]] Result<int> run_promote(const format::ParsedArgs& args, const std::string&);
[[nodiscard]] Result<int> run_rollout(const format::ParsedArgs& args, const std::string&);
[[nodiscard]] Result<int> run_resign(const format::ParsedArgs& args, const std::string&);
[[nodiscard]] Result<int> run_list(const format::ParsedArgs& args, const std::string&);
[[nodiscard]] Result<int> run_verify(const format::ParsedArgs& args, const std::string&);
[[nodiscard]] Result<int> run_prune(const format::ParsedArgs& args, const std::string&);
// Exit code 0 when the remote serves what the node holds, kStatusDiffers when not.
inline constexpr int kStatusDiffers = 2;
[[nodiscard]] Result<int> run_status(const format::ParsedArgs& args, const std::string&);
[[nodiscard]] Result<int> run_upload(const format::ParsedArgs& args, const std::string&);

// --expires-in DAYS (1 to 36500), when given.
[[nodiscard]] Result<std::optional<std::uint32_t>> expires_option(const format::ParsedArgs& args);

// The key of --key FILE (a PEM private key) or of --key-command CMD (a signing
// program, signing_key.h) with --key-pubkey HEX or else the node's only key.
// Errors: "read key {}: {}", "give either --key FILE or --key-command CMD, not both",
// "--key-command needs --key-pubkey HEX, ...", "--key-pubkey goes with --key-command",
// "--key requires a value" (neither given).
[[nodiscard]] Result<SigningKey> read_key_option(const format::ParsedArgs& args);

}  // namespace upd::publisher
