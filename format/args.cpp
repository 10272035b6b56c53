/*
 * Turns an argument list into a ParsedArgs in one left-to-right pass and answers lookups on it.
 * parse_args looks each "--name" up in the caller's table: known flags go into a set, values into
 * per-name lists kept in command-line order, and unknown names are recorded and may still take a
 * value. The getters read the last value of a list, and the numeric getters pass it through
 * parse_decimal, which refuses a number past the width instead of wrapping it.
 */
#include "format/args.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace upd::format {
namespace {

// The check before each step is exact: value * 10 + digit <= max holds just when value <= (max -
// digit) / 10. With the uint32 limit 4294967295 and value 429496729, digit 5 passes, giving
// 4294967295, but digit 6 fails because (4294967295 - 6) / 10 is 429496728. Only one '+' is
// stripped, so "+" alone and "++1" both give nothing.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<std::string> ParsedArgs::get(const std::string& name) const {
  auto it = values.find(name);
  // An option given more than once keeps only its last value here: "--channel a --channel b" gives
  // "b".
  if (it == values.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

std::vector<std::string> ParsedArgs::get_all(const std::string& name) const {
  auto it = values.find(name);
  return it == values.end() ? std::vector<std::string>{} : it->second;
}

Result<std::string> ParsedArgs::require(const std::string& name) const {
  if (auto value = get(name)) return *value;
  return fail(fmt::format("--{} is required", name));
}

bool ParsedArgs::has_flag(const std::string& name) const { return flags.count(name) != 0; }

Result<std::optional<std::uint32_t>> ParsedArgs::parse_u32_option(const std::string& name) const {
  auto raw = get(name);
  if (!raw) return std::optional<std::uint32_t>{};
  auto value = parse_decimal(*raw, std::numeric_limits<std::uint32_t>::max());
  if (!value) return fail(fmt::format("--{}: invalid number '{}'", name, *raw));
  // parse_decimal was bounded by the uint32 maximum, so the narrowing cast loses no bits.
  return std::optional<std::uint32_t>{static_cast<std::uint32_t>(*value)};
}

Result<std::optional<std::uint64_t>> ParsedArgs::parse_u64_option(const std::string& name) const {
  auto raw = get(name);
  if (!raw) return std::optional<std::uint64_t>{};
  auto value = parse_decimal(*raw, std::numeric_limits<std::uint64_t>::max());
  if (!value) return fail(fmt::format("--{}: invalid number '{}'", name, *raw));
  return value;
}

Result<ParsedArgs> parse_args(const std::vector<std::string>& args, std::span<const OptionSyntax> known) {
  auto find = [&](std::string_view name) -> const OptionSyntax* {
    for (const OptionSyntax& option : known)
      if (option.name == name) return &option;
    return nullptr;
  };
  ParsedArgs parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A value can only follow its option; any argument without "--" reached here, such as a stray
    // word after a flag, is refused.
    if (!arg.starts_with("--")) return fail(fmt::format("unexpected positional argument '{}'", arg));
    const std::string rest = arg.substr(2);
    const auto eq = rest.find('=');
    // With no '=', eq is npos and substr takes the whole name.
    const std::string name = rest.substr(0, eq);
    const OptionSyntax* option = find(name);
    if (option == nullptr) {
      parsed.unknown.push_back(name);
      if (eq != std::string::npos) {
        parsed.values[name].push_back(rest.substr(eq + 1));
      } else if (i + 1 < args.size() && !args[i + 1].starts_with("--")) {
        parsed.values[name].push_back(args[++i]);
      }
    } else if (eq != std::string::npos) {
      // Nothing is done on a guess of what the "=" form meant.
      if (!option->takes_value)
        return fail(fmt::format("--{} takes no value: write --{}, not {}", name, name, arg));
      return fail(fmt::format("write --{} {}, not {}", name, rest.substr(eq + 1), arg));
    } else if (!option->takes_value) {
      parsed.flags.insert(name);
    } else {
      if (i + 1 >= args.size()) return fail(fmt::format("--{} requires a value", name));
      // The next argument is taken as it stands, even when it begins with "--".
      parsed.values[name].push_back(args[++i]);
    }
  }
  return parsed;
}

bool wants_version(const std::vector<std::string>& args) {
  // Only an exact match counts; "--version=1" does not.
  return std::find(args.begin(), args.end(), "--version") != args.end();
}

}  // namespace upd::format
