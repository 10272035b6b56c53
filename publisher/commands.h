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
[[nodiscard]] Result<int> run_resign(const format::ParsedArgs& args, const std::string&);
[[nodiscard]] Result<int> run_list(const format::ParsedArgs& args, const std::string&);
[[nodiscard]] Result<int> run_verify(const format::ParsedArgs& args, const std::string&);
[[nodiscard]] Result<int> run_prune(const format::ParsedArgs& args, const std::string&);
[[nodiscard]] Result<int> run_upload(const format::ParsedArgs& args, const std::string&);

// --expires-in DAYS (1 to 36500), when given.
[[nodiscard]] Result<std::optional<std::uint32_t>> expires_option(const format::ParsedArgs& args);

// The private key in the file named by --key. Error: "read key {}: {}".
[[nodiscard]] Result<std::string> read_key_option(const format::ParsedArgs& args);

}  // namespace upd::publisher
