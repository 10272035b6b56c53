#include "format/args.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace upd::format {
namespace {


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
  return std::optional<std::uint32_t>{static_cast<std::uint32_t>(*value)};
}

Result<std::optional<std::uint64_t>> ParsedArgs::parse_u64_option(const std::string& name) const {
  auto raw = get(name);
  if (!raw) return std::optional<std::uint64_t>{};
  auto value = parse_decimal(*raw, std::numeric_limits<std::uint64_t>::max());
  if (!value) return fail(fmt::format("--{}: invalid number '{}'", name, *raw));
  return value;
}

Result<ParsedArgs> parse_args(const std::vector<std::string>& args) { return parse_args(args, kFlagNames); }

Result<ParsedArgs> parse_args(const std::vector<std::string>& args, std::span<const std::string_view> flag_names) {
  auto is_flag = [&](std::string_view name) {
    return std::find(flag_names.begin(), flag_names.end(), name) != flag_names.end();
  };
  ParsedArgs parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!arg.starts_with("--")) return fail(fmt::format("unexpected positional argument '{}'", arg));
    const std::string rest = arg.substr(2);
    if (auto eq = rest.find('='); eq != std::string::npos) {
      // "--name=value" always carries a value, even for a flag's name.
      parsed.values[rest.substr(0, eq)].push_back(rest.substr(eq + 1));
    } else if (is_flag(rest)) {
      parsed.flags.insert(rest);
    } else {
      if (i + 1 >= args.size()) return fail(fmt::format("--{} requires a value", rest));
      parsed.values[rest].push_back(args[++i]);
    }
  }
  return parsed;
}

bool wants_version(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--version") != args.end();
}

}  // namespace upd::format
