// The process's command line, parsed once into typed values, and the one table of
// options that drives the parser, the typed values, the usage text and the window.
// A new option is one row of kOptions (and its field in Flags).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "format/args.h"
#include "platform/result.h"

namespace upd::engine {

// What the process does. The numbers never leave the process.
enum class Mode { Window, SplashCheck, Check, Apply, Verify };

struct Flags {
  Mode mode = Mode::Window;

  std::optional<std::string> channel;
  std::optional<std::string> platform;
  std::optional<std::string> target;
  std::optional<std::string> base_url;
  std::vector<std::string> pubkeys;
  std::optional<std::string> lang;
  std::optional<std::string> resume_accepted;  // the channel of the accepted update
  std::optional<std::uint32_t> pid;
  std::optional<std::uint32_t> parent_pid;
  std::optional<std::uint64_t> build;
  std::optional<std::uint64_t> test_fail_after_chunks;
  std::optional<std::string> test_self_replace;  // the new executable's file
  std::vector<std::string> elevated_env;          // NAME=value handed to an elevated copy

  bool json = false;
  bool force = false;
  bool dry_run = false;
  bool uninstall = false;
  bool elevated = false;
  bool self_updated = false;
  bool delegated = false;

  // Every option as given, unknown names included.
  format::ParsedArgs args;
};

// Where an option's value goes. A Mode makes the option a flag that chooses that mode;
// a bool member a flag; the others take a value (a vector: every occurrence counts).
using OptionField =
    std::variant<Mode, bool Flags::*, std::optional<std::string> Flags::*, std::vector<std::string> Flags::*,
                 std::optional<std::uint32_t> Flags::*, std::optional<std::uint64_t> Flags::*>;

struct OptionInfo {
  std::string_view name;   // without the leading "--"
  OptionField field;
  std::string_view value;  // how the usage text names the value ("" for a flag)
  std::string_view help;   // its line in the usage text; "" keeps it out (modes, hand-overs, test hooks)

  constexpr bool takes_value() const {
    return !std::holds_alternative<Mode>(field) && !std::holds_alternative<bool Flags::*>(field);
  }
};

// Every option of the updater but --version and --help, which are answered before
// parsing. The usage text lists the rows with help in this order.
inline constexpr OptionInfo kOptions[] = {
    {"check", Mode::Check, "", ""},
    {"apply", Mode::Apply, "", ""},
    {"verify", Mode::Verify, "", ""},
    {"splash-check", Mode::SplashCheck, "", ""},
    {"channel", &Flags::channel, "C", "release channel: stable, beta, nightly or test"},
    {"platform", &Flags::platform, "P", "platform name (default win32-x64)"},
    {"target", &Flags::target, "DIR", "installation directory (default: discovered)"},
    {"base-url", &Flags::base_url, "URL", "use this update node; needs --pubkey"},
    {"pubkey", &Flags::pubkeys, "HEX", "trust this Ed25519 public key (repeatable)"},
    {"json", &Flags::json, "", "--check: print the result as JSON"},
    {"force", &Flags::force, "", "--apply: update even when the latest build is not newer"},
    {"pid", &Flags::pid, "N", "--apply: wait for this process to exit before replacing files"},
    {"build", &Flags::build, "N", "--verify: check against this build instead of the installed one"},
    {"dry-run", &Flags::dry_run, "", "--verify: report problems without repairing them"},
    {"lang", &Flags::lang, "en|ru", "the window's language"},
    {"uninstall", &Flags::uninstall, "", "open the window on removing quolaTalk"},
    {"parent-pid", &Flags::parent_pid, "N", ""},
    {"resume-accepted", &Flags::resume_accepted, "C", ""},
    {"elevated", &Flags::elevated, "", ""},
    {"elevated-env", &Flags::elevated_env, "NAME=VALUE", ""},
    {"self-updated", &Flags::self_updated, "", ""},
    {"delegated", &Flags::delegated, "", ""},
    {"test-fail-after-chunks", &Flags::test_fail_after_chunks, "N", ""},
    {"test-self-replace", &Flags::test_self_replace, "FILE", ""},
};

// The parser's view of kOptions.
inline constexpr auto kOptionSyntax = [] {
  std::array<format::OptionSyntax, std::size(kOptions)> syntax{};
  for (std::size_t i = 0; i < std::size(kOptions); ++i) syntax[i] = {kOptions[i].name, kOptions[i].takes_value()};
  return syntax;
}();

// Parses `args` (without the program path). --splash-check chooses the splash check
// whatever else is given; otherwise at most one of --check, --apply and --verify
// chooses a command-line mode, and none the window.
// Errors: those of format::parse_args, "--{name}: invalid number '{value}'", and
// "only one of --check / --apply / --verify allowed".
[[nodiscard]] Result<Flags> parse_flags(const std::vector<std::string>& args);

// The "Options:" lines of the usage text: each row of kOptions with help, as
// "  --name VALUE       help".
std::string options_usage();

}  // namespace upd::engine
