// The command line of the updater: options written "--name value", "--name=value"
// or, for the eleven flags, "--name". Parsed in one pass from left to right.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace upd::format {

// The options that take no value. Every other name takes one.
inline constexpr std::string_view kFlagNames[] = {
    "check", "apply", "verify", "force", "dry-run", "json", "uninstall", "elevated", "self-updated",
    "splash-check", "delegated"};

struct ParsedArgs {
  std::map<std::string, std::vector<std::string>> values;  // name -> values in command-line order
  std::set<std::string> flags;

  // The last value given for the option.
  std::optional<std::string> get(const std::string& name) const;
  // Every value given for the option, in order (empty when absent).
  std::vector<std::string> get_all(const std::string& name) const;
  // The last value, or the error "--{name} is required".
  [[nodiscard]] Result<std::string> require(const std::string& name) const;
  bool has_flag(const std::string& name) const;

  // An absent option stays absent; a present value must be decimal digits with an
  // optional leading '+', not empty and within the width; otherwise the error
  // "--{name}: invalid number '{value}'".
  [[nodiscard]] Result<std::optional<std::uint32_t>> parse_u32_option(const std::string& name) const;
  [[nodiscard]] Result<std::optional<std::uint64_t>> parse_u64_option(const std::string& name) const;
};

// Parses the arguments without the program path. Errors: "unexpected positional
// argument '{}'" and "--{} requires a value". Unknown names are accepted.
[[nodiscard]] Result<ParsedArgs> parse_args(const std::vector<std::string>& args);

// The same rules with another set of flag names (the release tooling's options).
[[nodiscard]] Result<ParsedArgs> parse_args(const std::vector<std::string>& args,
                                            std::span<const std::string_view> flag_names);

// Whether any argument is exactly "--version"; checked before parsing.
bool wants_version(const std::vector<std::string>& args);

}  // namespace upd::format
