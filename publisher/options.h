// The command line of quolatalk-publish: each command declares its options with a
// line of help, and is parsed strictly against that list, because a release tool
// that ignores a mistyped option publishes something other than what was meant.
//
//   - Options are written "--name value", flags "--name". The "--name=value" form is
//     refused (a flag written "--critical=true" once published a non-critical build).
//   - An unknown option, a repeated one (unless declared repeatable), a missing value
//     and a value that looks like an option ("--channel --build") are errors that
//     name the option.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/args.h"
#include "platform/result.h"

namespace upd::publisher {

struct OptionSpec {
  std::string_view name;        // without "--"
  std::string_view value_name;  // e.g. "FILE"; empty for a flag
  std::string_view help;        // one sentence
  bool repeatable = false;
};

struct CommandSpec {
  std::string_view name;
  std::string_view positional;  // e.g. "FILE"; empty when the command takes none
  std::string_view summary;     // one line
  std::span<const OptionSpec> options;
};

// Parses the arguments after the command name (and after its positional argument).
// Errors: "unknown option '{arg}' for {command}" (with " (did you mean --{name}?)"
// when one is a letter or two away), "'--{name}={value}': write '--{name} {value}'"
// or "'--{name}={value}': --{name} takes no value", "--{name} requires a value",
// "--{name} requires a value, found '{arg}'", "--{name} given twice",
// "unexpected argument '{arg}'".
[[nodiscard]] Result<format::ParsedArgs> parse_options(const CommandSpec& command,
                                                       const std::vector<std::string>& args);

// The Levenshtein distance of two texts, for "did you mean" hints.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The help text of one command: its synopsis, summary and every option explained.
std::string command_help(const CommandSpec& command);

}  // namespace upd::publisher
