// The process's command line, parsed once into typed values. The option syntax
// (format/args.h): "--name value", "--name=value", or "--name" for a flag.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/args.h"
#include "platform/result.h"

namespace upd::engine {

// What the process does. The numbers never leave the process.
enum class Mode { Window, SplashCheck, Check, Apply, Verify };

struct Flags {
  Mode mode = Mode::Window;

  std::optional<std::string> channel;   // --channel
  std::optional<std::string> platform;  // --platform
  std::optional<std::string> target;    // --target
  std::optional<std::string> base_url;  // --base-url
  std::vector<std::string> pubkeys;     // --pubkey, repeatable
  std::optional<std::string> lang;      // --lang
  std::optional<std::string> resume_accepted;  // --resume-accepted <channel>
  std::optional<std::uint32_t> pid;             // --pid
  std::optional<std::uint32_t> parent_pid;      // --parent-pid
  std::optional<std::uint64_t> build;           // --build
  std::optional<std::uint64_t> test_fail_after_chunks;  // --test-fail-after-chunks
  std::optional<std::string> test_self_replace;         // --test-self-replace <file>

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

// Parses `args` (without the program path). --splash-check chooses the splash check
// whatever else is given; otherwise at most one of --check, --apply and --verify
// chooses a command-line mode, and none the window.
// Errors: those of format::parse_args, "--{name}: invalid number '{value}'", and
// "only one of --check / --apply / --verify allowed".
[[nodiscard]] Result<Flags> parse_flags(const std::vector<std::string>& args);

}  // namespace upd::engine
