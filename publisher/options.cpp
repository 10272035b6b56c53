/*
 * Checks a command's arguments strictly against its declared option list and turns that list into
 * help text. parse_options reads the arguments left to right and looks each name up with
 * find_option. A name that is not declared goes to unknown_option, which compares it with every
 * declared name through edit_distance to suggest the closest. Flags go into ParsedArgs.flags and
 * valued options into ParsedArgs.values, and the first problem stops parsing with an error.
 */
#include "publisher/options.h"

#include <algorithm>

#include <fmt/format.h>

namespace upd::publisher {
namespace {

const OptionSpec* find_option(const CommandSpec& command, std::string_view name) {
  for (const OptionSpec& option : command.options)
    if (option.name == name) return &option;
  return nullptr;
}

}  // namespace

// Keeps one row of the usual table: row[j] is the distance from the first i letters of a to the
// first j of b, and diagonal holds the previous row's row[j-1] until it is overwritten. For
// example, "chanel" against "channel" gives 1.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

namespace {

std::string unknown_option(const CommandSpec& command, const std::string& arg) {
  const std::string_view name = std::string_view(arg).substr(arg.starts_with("--") ? 2 : 0);
  const OptionSpec* closest = nullptr;
  // Only names at distance 0 to 2 can be suggested, and because d must be strictly smaller, a tie
  // goes to the option declared first.
  std::size_t best = 3;
  for (const OptionSpec& option : command.options)
    if (const std::size_t d = edit_distance(name, option.name); d < best) {
      best = d;
      closest = &option;
    }
  std::string message = fmt::format("unknown option '{}' for {}", arg, command.name);
  if (closest != nullptr) message += fmt::format(" (did you mean --{}?)", closest->name);
  return message;
}

}  // namespace

Result<format::ParsedArgs> parse_options(const CommandSpec& command, const std::vector<std::string>& args) {
  format::ParsedArgs parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!arg.starts_with("--") || arg.size() == 2) return fail(fmt::format("unexpected argument '{}'", arg));
    const std::string body = arg.substr(2);
    if (const auto eq = body.find('='); eq != std::string::npos) {
      const std::string name = body.substr(0, eq);
      const OptionSpec* option = find_option(command, name);
      if (option == nullptr) return fail(unknown_option(command, "--" + name));
      if (option->value_name.empty()) return fail(fmt::format("'{}': --{} takes no value", arg, name));
      // The '=' form fails even for a known option that takes a value, and the message shows the
      // spaced form to use instead.
      return fail(fmt::format("'{}': write '--{} {}'", arg, name, body.substr(eq + 1)));
    }
    const OptionSpec* option = find_option(command, body);
    if (option == nullptr) return fail(unknown_option(command, arg));
    // An option counts as seen whether it arrived as a flag or with a value, and a repeatable
    // valued option collects every value in order.
    const bool seen = parsed.flags.count(body) != 0 || parsed.values.count(body) != 0;
    if (seen && !option->repeatable) return fail(fmt::format("--{} given twice", body));
    if (option->value_name.empty()) {
      parsed.flags.insert(body);
      continue;
    }
    if (i + 1 >= args.size()) return fail(fmt::format("--{} requires a value", body));
    const std::string& value = args[++i];
    // This makes '--channel --build' fail instead of taking '--build' as the channel.
    if (value.starts_with("--")) return fail(fmt::format("--{} requires a value, found '{}'", body, value));
    parsed.values[body].push_back(value);
  }
  return parsed;
}

std::string command_help(const CommandSpec& command) {
  std::string text = fmt::format("quolatalk-publish {}{}{}\n  {}\n", command.name, command.positional.empty() ? "" : " ",
                                 command.positional, command.summary);
  std::size_t width = 0;
  const auto label = [](const OptionSpec& option) {
    return option.value_name.empty() ? fmt::format("--{}", option.name)
                                     : fmt::format("--{} {}", option.name, option.value_name);
  };
  // The width is the longest label, so every help sentence starts in the same column.
  for (const OptionSpec& option : command.options) width = std::max(width, label(option).size());
  for (const OptionSpec& option : command.options)
    text += fmt::format("    {:<{}}  {}\n", label(option), width, option.help);
  return text;
}

}  // namespace upd::publisher
