/*
 * Turns the raw argument list into Flags by running two passes over kOptions. The first pass looks
 * only for --splash-check. The second visits each row with a Store, which writes the parsed value
 * into the member the row points to. Store's Mode overload counts chosen modes in the shared
 * modes_chosen.
 */
#include "updater/base/flags.h"

#include <fmt/format.h>

namespace upd::engine {
namespace {

// Sets the field of one option from what was parsed.
struct Store {
  Flags& flags;
  const format::ParsedArgs& args;
  std::string name;
  int& modes_chosen;

  Result<void> operator()(Mode mode) const {
    // Once the splash check is chosen, every mode flag is ignored, so "--splash-check --check
    // --apply" gives SplashCheck with no error.
    if (mode == Mode::SplashCheck || flags.mode == Mode::SplashCheck || !args.has_flag(name)) return {};
    if (++modes_chosen > 1) return fail("only one of --check / --apply / --verify allowed");
    flags.mode = mode;
    return {};
  }
  Result<void> operator()(bool Flags::*field) const {
    // An absent flag writes false rather than leaving the field alone.
    flags.*field = args.has_flag(name);
    return {};
  }
  Result<void> operator()(std::optional<std::string> Flags::*field) const {
    flags.*field = args.get(name);
    return {};
  }
  Result<void> operator()(std::vector<std::string> Flags::*field) const {
    flags.*field = args.get_all(name);
    return {};
  }
  Result<void> operator()(std::optional<std::uint32_t> Flags::*field) const {
    UPD_TRY_ASSIGN(flags.*field, args.parse_u32_option(name));
    return {};
  }
  Result<void> operator()(std::optional<std::uint64_t> Flags::*field) const {
    UPD_TRY_ASSIGN(flags.*field, args.parse_u64_option(name));
    return {};
  }
};

}  // namespace

Result<Flags> parse_flags(const std::vector<std::string>& raw) {
  Flags flags;
  // Unknown syntax fails here, before any field is set.
  UPD_TRY_ASSIGN(flags.args, format::parse_args(raw, kOptionSyntax));
  int modes_chosen = 0;
  // The splash check wins over the other modes wherever it stands.
  for (const OptionInfo& option : kOptions) {
    const Mode* mode = std::get_if<Mode>(&option.field);
    if (mode != nullptr && *mode == Mode::SplashCheck && flags.args.has_flag(std::string(option.name)))
      flags.mode = Mode::SplashCheck;
  }
  for (const OptionInfo& option : kOptions)
    UPD_TRY(std::visit(Store{flags, flags.args, std::string(option.name), modes_chosen}, option.field));
  return flags;
}

std::string options_usage() {
  std::string text;
  for (const OptionInfo& option : kOptions) {
    if (option.help.empty()) continue;
    const std::string form =
        option.value.empty() ? fmt::format("--{}", option.name) : fmt::format("--{} {}", option.name, option.value);
    // The form is padded to 19 columns, for example "--channel C" followed by eight spaces and
    // then its help.
    text += fmt::format("  {:<19}{}\n", form, option.help);
  }
  return text;
}

}  // namespace upd::engine
