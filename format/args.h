// The command line of the updater: options written "--name value" or, for a flag,
// "--name". Parsed in one pass from left to right against a table of the known
// options; which options there are is the caller's table.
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

// How one known option is written.
struct OptionSyntax {
  std::string_view name;  // without the leading "--"
  bool takes_value;       // "--name value"; otherwise a flag, "--name"
};

struct ParsedArgs {
  std::map<std::string, std::vector<std::string>> values;  // name -> values in command-line order
  std::set<std::string> flags;
  std::vector<std::string> unknown;  // names of the options not in the table, in order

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

// Parses the arguments without the program path:
// - a known flag is set; a known valued option takes the next argument as its value,
//   whatever it looks like ("--channel --json" makes "--json" the channel);
// - the "--name=value" form of a known option is an error that names the right form:
//   "--dry-run takes no value: write --dry-run, not --dry-run=true" and
//   "write --channel stable, not --channel=stable";
// - an unknown option is accepted (a newer updater's caller may pass it) and its name
//   noted in `unknown`; it takes the next argument as its value unless that begins
//   with "--", and "--name=value" gives it one.
// Other errors: "unexpected positional argument '{}'" and "--{} requires a value".
[[nodiscard]] Result<ParsedArgs> parse_args(const std::vector<std::string>& args,
                                            std::span<const OptionSyntax> known);

// Whether any argument is exactly "--version"; checked before parsing.
bool wants_version(const std::vector<std::string>& args);

}  // namespace upd::format
